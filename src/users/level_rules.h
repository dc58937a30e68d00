// The decisions of the level rules, without any I/O.

#ifndef ZOK_USERS_LEVEL_RULES_H_
#define ZOK_USERS_LEVEL_RULES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/level_rule.h"

namespace zok {

struct GroupResult {
  std::uint16_t level = 0;      // the level the group leaves the user on
  std::uint16_t threshold = 0;  // threshold of the last rule that fired
};

/// Runs a threshold group (calls, upload or messages) from `security`: every rule in
/// list order whose fromLevel is the level reached so far and whose threshold the
/// counter reaches moves the level on, so rules chain within one run.
GroupResult ApplyThresholdGroup(const std::vector<LevelRule>& rules, std::uint16_t security,
                                std::int64_t counter);

enum class RatioAction { kNone, kDowngrade, kRestore };

/// What one ratio rule does to a user at `security`. A rule whose N (threshold) is 0
/// has no ratio to compare against and never acts.
RatioAction DecideRatio(const LevelRule& rule, std::uint16_t security, std::int32_t downloadK,
                        std::int32_t uploadK, std::uint16_t ratiofree);

/// "1:" followed by the user's own ratio, (downloadK - ratiofree) div uploadK, or
/// "1:0" when nothing was uploaded.
std::string CurrentRatioText(std::int32_t downloadK, std::int32_t uploadK, std::uint16_t ratiofree);

/// "YY-MM-DD" of a "MM-DD-YY" date, for text comparison with the run's dates.
std::string SortableDate(const std::string& mmddyy);

}  // namespace zok

#endif  // ZOK_USERS_LEVEL_RULES_H_
