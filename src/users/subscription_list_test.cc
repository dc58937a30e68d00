#include "users/subscription_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_dir.h"

namespace zok {
namespace {

TEST(SubscriptionLineTest, ParsesNameLevelAndMonths) {
  Settings settings;
  settings.subsec = 50;
  const struct {
    const char* line;
    const char* name;
    std::uint16_t level;
    std::uint8_t months;
  } cases[] = {
      {"joe caller /m3 /s200", "JOE CALLER", 200, 3},
      {"Joe Caller /S100 /M6", "JOE CALLER", 100, 6},
      {"Joe", "JOE", 50, 12},
      {"Joe /M0", "JOE", 50, 0},
      {"Joe /M", "JOE", 50, 0},
      {"Joe /Sx", "JOE", 50, 12},
      {"Joe /S70000", "JOE", 4464, 12},
      {"Joe /M300", "JOE", 50, 44},
      {" Joe", " JOE", 50, 12},
      {"Joe/S60 Smith", "JOE SMITH", 60, 12},
  };
  for (const auto& c : cases) {
    SubscriptionEntry entry;
    ASSERT_TRUE(ParseSubscriptionLine(c.line, settings, &entry)) << c.line;
    EXPECT_EQ(entry.name, c.name) << c.line;
    EXPECT_EQ(entry.level, c.level) << c.line;
    EXPECT_EQ(entry.months, c.months) << c.line;
    EXPECT_FALSE(entry.processed);
  }
  SubscriptionEntry entry;
  EXPECT_FALSE(ParseSubscriptionLine(std::string(36, 'A'), settings, &entry));
}

TEST(SubscriptionLineTest, UnappliedEntriesAreWrittenNormalised) {
  Settings settings;
  settings.subsec = 50;
  EXPECT_EQ(FormatSubscriptionLine({"JOE", false, 50, 12}, settings), "JOE /M12");
  EXPECT_EQ(FormatSubscriptionLine({"JOE", false, 60, 0}, settings), "JOE /S60");
  EXPECT_EQ(FormatSubscriptionLine({"JOE X", false, 70, 3}, settings), "JOE X /S70 /M3");
}

TEST(SubscriptionDateTest, MonthsMoveOnAndTheDayStays) {
  const struct {
    DateTimeParts date;
    std::uint8_t months;
    const char* expected;
  } cases[] = {
      {{1994, 11, 15}, 3, "02-15-95"}, {{1994, 6, 10}, 24, "06-10-96"},
      {{1994, 1, 31}, 1, "02-31-94"},  {{1999, 12, 1}, 1, "01-01-00"},
      {{1994, 3, 7}, 0, "03-07-94"},   {{1994, 3, 7}, 255, "06-07-15"},
      // Landing on December exactly stays in the year.
      {{1994, 10, 15}, 2, "12-15-94"}, {{1994, 12, 1}, 12, "12-01-95"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubscriptionEndDate(c.date, c.months), c.expected) << int(c.months);
  }
}

class SubscriptionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.sublist = dir_ + "/SUBS.TXT";
    settings_.subsec = 50;
  }
  std::string Read() const { return testing::ReadBytes(settings_.sublist); }

  testing::ScratchDir scratch_;
  const std::string dir_ = scratch_.path();
  Settings settings_;
};

TEST_F(SubscriptionFileTest, RewriteDropsAppliedEntriesAndKeepsWhatTheListCannotHold) {
  std::string text = "Paid Paula /S60 /M3\r\n\r\nfuture fred\n";
  text += std::string(40, 'L') + " /S70\r\n";  // a name too long for an entry
  for (int i = 0; i < 100; ++i) text += "User " + std::to_string(i) + "\r\n";
  std::ofstream(settings_.sublist, std::ios::binary) << text;

  SubscriptionList list;
  ASSERT_EQ(ReadSubscriptionList(settings_, &list), kOk);
  ASSERT_EQ(list.entries.size(), 100u);
  EXPECT_EQ(list.entries[0].name, "PAID PAULA");
  EXPECT_EQ(list.entries[1].name, "FUTURE FRED");
  list.entries[0].processed = true;
  ASSERT_EQ(WriteSubscriptionList(settings_, list), kOk);

  std::string expected = "FUTURE FRED /M12\r\n" + std::string(40, 'L') + " /S70\r\n";
  for (int i = 0; i < 98; ++i) expected += "USER " + std::to_string(i) + " /M12\r\n";
  expected += "User 98\r\nUser 99\r\n";
  EXPECT_EQ(Read(), expected);
  // Nothing but the list is left in its directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(SubscriptionFileTest, MissingListIsEmptyAndNoError) {
  SubscriptionList list;
  EXPECT_EQ(ReadSubscriptionList(settings_, &list), kOk);
  EXPECT_TRUE(list.entries.empty());
  settings_.sublist.clear();
  EXPECT_EQ(ReadSubscriptionList(settings_, &list), kOk);
}

TEST_F(SubscriptionFileTest, FailedRewriteLeavesTheOldListWhole) {
  std::ofstream(settings_.sublist, std::ios::binary) << "Joe\r\n";
  SubscriptionList list;
  ASSERT_EQ(ReadSubscriptionList(settings_, &list), kOk);
  settings_.sublist = dir_ + "/gone/SUBS.TXT";  // the directory vanished
  EXPECT_NE(WriteSubscriptionList(settings_, list), kOk);
  settings_.sublist = dir_ + "/SUBS.TXT";
  EXPECT_EQ(Read(), "Joe\r\n");
}

}  // namespace
}  // namespace zok
