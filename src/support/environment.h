// What runs beside us: a multitasker or a network, for the multinode decision.
//
// Linux has no resident multitaskers to ask. A network is reported when the current
// directory lies on a network file system, where other machines' nodes may share the
// BBS files.

#ifndef ZOK_SUPPORT_ENVIRONMENT_H_
#define ZOK_SUPPORT_ENVIRONMENT_H_

#include <string>

namespace zok {

struct EnvironmentInfo {
  std::string multitasker;
  std::string network;
  bool multitaskerFound = false;
  bool networkFound = false;
  bool anyFound = false;
};

/// Never fails.
EnvironmentInfo DetectEnvironment();

}  // namespace zok

#endif  // ZOK_SUPPORT_ENVIRONMENT_H_
