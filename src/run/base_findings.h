// The message base checker's findings in words a sysop reads: what --check shows of
// the base, and what the dry run says a run will set right first.

#ifndef ZOK_RUN_BASE_FINDINGS_H_
#define ZOK_RUN_BASE_FINDINGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zok {

/// One kind of fault, with its first detail and how many more there are.
struct BaseFault {
  bool problem = true;  // false: worth a note, but nothing a run acts on
  std::string text;     // "two live messages have one number (record 1 number 1)"
};

struct BaseFindings {
  std::vector<BaseFault> faults;
  /// The base's size in bytes when it is too large to read whole, and was not read.
  std::int64_t tooLarge = 0;
};

/// The base of the area `areaId` as a sysop names it: "board 7 in /srv/bbs/" or the JAM
/// base's path and name.
std::string BasePlace(std::string_view areaId);

/// Reads the whole base of the area `areaId` without its lock, as the consistency
/// checker does, and says what it finds; what the format allows (gaps in the numbers,
/// deleted messages) is no finding. A JAM base over 256 MB is not read: its files are
/// held in memory.
BaseFindings FindBaseFaults(std::string_view areaId);

}  // namespace zok

#endif  // ZOK_RUN_BASE_FINDINGS_H_
