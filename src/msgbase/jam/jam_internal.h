// Constants shared by the files of the JAM base, for them alone.

#ifndef ZOK_MSGBASE_JAM_JAM_INTERNAL_H_
#define ZOK_MSGBASE_JAM_JAM_INTERNAL_H_

#include <cstdint>

namespace zok::jam {

// A cache start no position reaches: the next read refills the cache.
inline constexpr std::int32_t kEmptyWindow = -10;
// An index record pointing here has no header (the message was purged).
inline constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;

}  // namespace zok::jam

#endif  // ZOK_MSGBASE_JAM_JAM_INTERNAL_H_
