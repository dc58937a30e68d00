/*
 * Table tests for the level-rule decisions: threshold groups chaining in list order, ratio rules
 * downgrading, restoring or doing nothing, the ratio text, and the date reordering.
 */
#include "users/level_rules.h"

#include <gtest/gtest.h>

namespace zok {
namespace {

// {10,5,20},{20,5,10} at counter 9 goes 10 to 20 to 10 and ends at 10 with threshold 5. A fired
// rule still reports its threshold when the level comes back to where it started.
TEST(ThresholdGroupTest, RulesChainInListOrder) {
  const struct {
    std::vector<LevelRule> rules;
    std::uint16_t security;
    std::int64_t counter;
    std::uint16_t level, threshold;
  } cases[] = {
      {{{10, 50, 20}, {20, 200, 30}}, 10, 250, 30, 200},
      {{{20, 200, 30}, {10, 50, 20}}, 10, 250, 20, 50},
      {{{10, 200, 20}}, 10, 200, 20, 200},
      {{{10, 200, 20}}, 10, 199, 10, 0},
      {{{10, 100, 20}, {10, 50, 30}}, 10, 150, 20, 100},
      {{{10, 100, 20}, {10, 50, 30}, {20, 10, 40}}, 10, 150, 40, 10},
      {{{10, 5, 20}, {20, 5, 10}}, 10, 9, 10, 5},
      {{{0, 0, 5}}, 0, -1, 0, 0},
      {{{10, 65535, 20}}, 10, 70000, 20, 65535},
  };
  for (const auto& c : cases) {
    const GroupResult result = ApplyThresholdGroup(c.rules, c.security, c.counter);
    EXPECT_EQ(result.level, c.level);
    EXPECT_EQ(result.threshold, c.threshold);
  }
}

TEST(RatioRuleTest, DowngradeRestoreOrNothing) {
  // A user at 20 is downgraded to 10 and restored from 10. Each case is checked with a ratiofree
  // of 1000, which gives q = (7000 - 1000) / 5 = 1200.
  const LevelRule rule{20, 5, 10};
  const struct {
    std::uint16_t security;
    std::int32_t downloadK, uploadK;
    RatioAction action;
  } cases[] = {
      {20, 7000, 1000, RatioAction::kDowngrade},  // q = 1200 > 1000
      {20, 7000, 1200, RatioAction::kNone},       // q = uploadK
      {10, 7000, 1300, RatioAction::kRestore},    // q = 1200 < 1300
      {10, 7000, 1000, RatioAction::kNone},
      {20, 1005, 0, RatioAction::kDowngrade},  // q = 1 > 0
      {20, 500, 0, RatioAction::kNone},        // below ratiofree: q <= 0
      {10, 500, 1, RatioAction::kRestore},
      {30, 7000, 0, RatioAction::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideRatio(rule, c.security, c.downloadK, c.uploadK, 1000), c.action)
        << c.security << " " << c.downloadK << " " << c.uploadK;
  }
  // With N = 0 nothing happens, even at upload 0.
  EXPECT_EQ(DecideRatio({20, 0, 10}, 20, 7000, 0, 0), RatioAction::kNone);
}

TEST(RatioRuleTest, CurrentRatioText) {
  EXPECT_EQ(CurrentRatioText(7000, 1000, 1000), "1:6");
  EXPECT_EQ(CurrentRatioText(7000, 0, 1000), "1:0");
  // (500 - 1000) / 100 gives -5; the ratio may be negative.
  EXPECT_EQ(CurrentRatioText(500, 100, 1000), "1:-5");
  // INT32_MIN / -1 is 2^31 in 64 bits and comes back as INT32_MIN.
  EXPECT_EQ(CurrentRatioText(INT32_MIN, -1, 0), "1:-2147483648");
}

TEST(SortableDateTest, TurnsMonthDayYearAround) {
  EXPECT_EQ(SortableDate("03-07-94"), "94-03-07");
  EXPECT_EQ(SortableDate("03-07"), "-03-07");
  // Missing parts become empty strings, leaving only the dashes.
  EXPECT_EQ(SortableDate(""), "--");
}

}  // namespace
}  // namespace zok
