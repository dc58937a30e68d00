/*
 * Makes level-rule decisions without I/O. It chains threshold rules from a starting level, decides
 * whether a ratio rule downgrades or restores a user, writes the user's own ratio as "1:n", and
 * reorders an MM-DD-YY date to YY-MM-DD.
 */
#include "users/level_rules.h"

#include "config/level_rule.h"
#include "support/text.h"

namespace zok {

namespace {

std::string Part(const std::string& text, std::size_t at, std::size_t count) {
  // A start past the end gives "". substr clips the count, so a short date yields short or empty
  // parts.
  return at < text.size() ? text.substr(at, count) : std::string();
}

}  // namespace

GroupResult ApplyThresholdGroup(const std::vector<LevelRule>& rules, std::uint16_t security,
                                std::int64_t counter) {
  GroupResult result{security, 0};
  for (const LevelRule& rule : rules) {
    // result.level changes inside the loop, so a later rule may start from a level an earlier rule
    // set. Each rule is seen once, so levels never cycle.
    if (rule.fromLevel == result.level && counter >= rule.threshold) {
      result.level = rule.toLevel;
      result.threshold = rule.threshold;
    }
  }
  return result;
}

RatioAction DecideRatio(const LevelRule& rule, std::uint16_t security, std::int32_t downloadK,
                        std::int32_t uploadK, std::uint16_t ratiofree) {
  // A zero N is skipped before RatioQuotient is called.
  if (rule.threshold == 0) return RatioAction::kNone;
  const std::int32_t q = RatioQuotient(downloadK, ratiofree, rule.threshold);
  // The downgrade test comes first. When q equals uploadK, neither branch acts.
  if (rule.fromLevel == security && q > uploadK) return RatioAction::kDowngrade;
  if (rule.toLevel == security && q < uploadK) return RatioAction::kRestore;
  return RatioAction::kNone;
}

std::string CurrentRatioText(std::int32_t downloadK, std::int32_t uploadK,
                             std::uint16_t ratiofree) {
  // Zero upload is answered before dividing; 7000 KB down with 1000 free and 1000 up gives "1:6".
  if (uploadK == 0) return "1:0";
  const std::int32_t dividend = WrapToInt32(std::int64_t{downloadK} - ratiofree);
  // Computed in 64 bits: the one 32-bit quotient that overflows (-2^31 div -1) wraps.
  return "1:" + LongToText(WrapToInt32(std::int64_t{dividend} / uploadK));
}

std::string SortableDate(const std::string& mmddyy) {
  return Part(mmddyy, 6, 2) + "-" + Part(mmddyy, 0, 2) + "-" + Part(mmddyy, 3, 2);
}

}  // namespace zok
