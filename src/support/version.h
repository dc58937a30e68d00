// The program's name and version, as the banner, --version, the log, the PID line of
// every message and the statistics screen show them.

#ifndef ZOK_SUPPORT_VERSION_H_
#define ZOK_SUPPORT_VERSION_H_

namespace zok {

inline constexpr char kProgramName[] = "ZOK 1.10";
/// What the Opus log layout writes in front of every line.
inline constexpr char kProgramTag[] = "ZOK!";

}  // namespace zok

#endif  // ZOK_SUPPORT_VERSION_H_
