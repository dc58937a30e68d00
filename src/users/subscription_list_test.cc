#include "users/subscription_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

TEST(SubscriptionLineTest, ParsesNameLevelAndMonths) {
  Settings settings;
  settings.subsec = 50;
  settings.subsecState = SubsecState::kSet;
  const std::string longName = "John Jacob Jingleheimer Schmidt the Third";
  const struct {
    std::string line;
    const char* name;
    std::uint16_t level;
    std::uint8_t months;
    const char* refusal;  // "" when the entry may be applied
    bool cut = false;     // the name was longer than 35 characters
  } cases[] = {
      {"joe caller /m3 /s200", "JOE CALLER", 200, 3, ""},
      {"Joe Caller /S100 /M6", "JOE CALLER", 100, 6, ""},
      {"Joe", "JOE", 50, 12, ""},
      {"Joe /M0", "JOE", 50, 0, ""},
      {"Joe /S65535", "JOE", 65535, 12, ""},
      {"Joe /S0", "JOE", 0, 12, ""},
      {" Joe", " JOE", 50, 12, ""},
      {"Joe/S60 Smith", "JOE SMITH", 60, 12, ""},
      // Two switches run together are both read.
      {"Rolf Bauer /S45/M3", "ROLF BAUER", 45, 3, ""},
      {"Rolf Bauer /M3/S45", "ROLF BAUER", 45, 3, ""},
      // A level or a month count is applied as written or not at all: never its low
      // bits (-5 would be 65531, /M-3 253 months), never subsec or 12 in its place.
      {"Some User /S-5", "SOME USER", 0, 0, "level -5 is out of range 0-65535"},
      {"Joe /S70000", "JOE", 0, 0, "level 70000 is out of range 0-65535"},
      {"Joe /Sx", "JOE", 0, 0, "level \"X\" does not parse"},
      {"Joe /S", "JOE", 0, 0, "level has no number"},
      {"Joe /M-3", "JOE", 0, 0, "months -3 is out of range 0-255"},
      {"Joe /M300", "JOE", 0, 0, "months 300 is out of range 0-255"},
      {"Joe /M", "JOE", 0, 0, "months has no number"},
      {"Joe /S60 /M3x", "JOE", 0, 0, "months \"3X\" does not parse"},
      {"Joe /S60 /S70", "JOE  /S70", 0, 0, "a second /S or /M"},
      {"Joe /M3/M4 /S60", "JOE /M4", 0, 0, "a second /S or /M"},
      // The name is what is left, cut to the 35 characters of the user file's name.
      {longName + " /S50", "JOHN JACOB JINGLEHEIMER SCHMIDT THE", 50, 12, "", true},
      {std::string(36, 'A'), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 50, 12, "", true},
  };
  for (const auto& c : cases) {
    SubscriptionEntry entry;
    std::string refusal = "?";
    EXPECT_EQ(ParseSubscriptionLine(c.line, settings, &entry, &refusal), *c.refusal == '\0')
        << c.line;
    EXPECT_EQ(refusal, c.refusal) << c.line;
    EXPECT_EQ(entry.name, c.name) << c.line;
    EXPECT_EQ(entry.nameCut, c.cut) << c.line;
    EXPECT_FALSE(entry.processed);
    if (*c.refusal != '\0') continue;
    EXPECT_EQ(entry.level, c.level) << c.line;
    EXPECT_EQ(entry.months, c.months) << c.line;
  }
}

// Without a subsec the sysop wrote, an entry without /S has no level: it used to get
// level 0 ("upgraded from 40 to 0").
TEST(SubscriptionLineTest, EntriesWithoutALevelNeedAUsableSubsec) {
  const struct {
    SubsecState state;
    const char* refusal;
  } cases[] = {
      {SubsecState::kMissing, "no /S level, and zok.cfg has no subsec line"},
      {SubsecState::kRefused, "no /S level, and the subsec line of zok.cfg is not used"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.subsecState = c.state;
    for (const char* line : {"Joe", "Joe /M3"}) {
      SubscriptionEntry entry;
      std::string refusal;
      EXPECT_FALSE(ParseSubscriptionLine(line, settings, &entry, &refusal)) << line;
      EXPECT_EQ(refusal, c.refusal) << line;
    }
    SubscriptionEntry entry;
    std::string refusal;
    EXPECT_TRUE(ParseSubscriptionLine("Joe /S20", settings, &entry, &refusal));
    EXPECT_EQ(entry.level, 20);
  }
}

TEST(SubscriptionLineTest, UnappliedEntriesAreWrittenNormalised) {
  Settings settings;
  settings.subsec = 50;
  EXPECT_EQ(FormatSubscriptionLine({"JOE", false, 50, 12, false}, settings), "JOE /M12");
  EXPECT_EQ(FormatSubscriptionLine({"JOE", false, 60, 0, false}, settings), "JOE /S60");
  EXPECT_EQ(FormatSubscriptionLine({"JOE X", false, 70, 3, false}, settings), "JOE X /S70 /M3");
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
    settings_.subsecState = SubsecState::kSet;
  }
  std::string Read() const { return testing::ReadBytes(settings_.sublist); }

  testing::ScratchDir scratch_;
  const std::string dir_ = scratch_.path();
  Settings settings_;
};

TEST_F(SubscriptionFileTest, RewriteDropsAppliedEntriesAndKeepsWhatTheListCannotHold) {
  std::string text = "Paid Paula /S60 /M3\r\n\r\nfuture fred\n";
  text += std::string(40, 'L') + " /S70 /M0\r\n";  // a name cut to 35 characters
  text += "Cut Applied " + std::string(30, 'x') + "\r\n";
  text += "Typo Tom /S-5\r\n";  // a level out of range: never an entry
  for (int i = 0; i < 100; ++i) text += "User " + std::to_string(i) + "\r\n";
  std::ofstream(settings_.sublist, std::ios::binary) << text;

  SubscriptionList list;
  ASSERT_EQ(ReadSubscriptionList(settings_, &list), kOk);
  ASSERT_EQ(list.entries.size(), 100u);
  EXPECT_EQ(list.entries[0].name, "PAID PAULA");
  EXPECT_EQ(list.entries[1].name, "FUTURE FRED");
  EXPECT_EQ(list.entries[2].name, std::string(35, 'L'));
  EXPECT_EQ(list.entries[2].level, 70);
  EXPECT_EQ(list.entries[3].name, "CUT APPLIED " + std::string(23, 'X'));
  ASSERT_EQ(list.refused.size(), 1u);
  EXPECT_EQ(list.refused[0].line, 6);
  EXPECT_EQ(list.refused[0].text,
            "level -5 is out of range 0-65535; \"Typo Tom /S-5\" not applied, kept in the list");
  list.entries[0].processed = true;
  list.entries[3].processed = true;
  ASSERT_EQ(WriteSubscriptionList(settings_, list), kOk);

  // The unapplied cut name goes back whole, as written; the refused line too.
  std::string expected = "FUTURE FRED /M12\r\n" + std::string(40, 'L') +
                         " /S70 /M0\r\n"
                         "Typo Tom /S-5\r\n";
  for (int i = 0; i < 96; ++i) expected += "USER " + std::to_string(i) + " /M12\r\n";
  expected += "User 96\r\nUser 97\r\nUser 98\r\nUser 99\r\n";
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
  list.entries[0].processed = true;
  testing::RunPlatform platform;
  platform.Fail(testing::PlatformCall::kRename, "SUBS.TXT", kAccessDenied);
  {
    ScopedPlatform scoped(platform);
    EXPECT_EQ(WriteSubscriptionList(settings_, list), kAccessDenied);
  }
  platform.CloseAll();
  EXPECT_EQ(Read(), "Joe\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A web form or the sysop writes the list while a run goes on: what they wrote since the
// run read it is kept; only the lines the run read change.
TEST_F(SubscriptionFileTest, LinesWrittenSinceTheReadAreKept) {
  const struct {
    const char* what;
    std::string since;     // the list when the run writes it
    std::string expected;  // the list the run leaves
  } cases[] = {
      {"unchanged", "Joe /S50\r\nAnn /M3\r\n", "ANN /M3\r\n"},
      {"a line added", "Joe /S50\r\nAnn /M3\r\nBob /M6\r\n", "ANN /M3\r\nBob /M6\r\n"},
      {"saved again by an editor, a line in front", "Bob /M6\r\nJoe /S50\r\nAnn /M3\r\n",
       "Bob /M6\r\nANN /M3\r\n"},
      {"a renewal of the applied line", "Joe /S50\r\nAnn /M3\r\nJoe /S50\r\n",
       "ANN /M3\r\nJoe /S50\r\n"},
      {"the applied line taken out by the sysop", "Ann /M3\r\n", "ANN /M3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(settings_.sublist, std::ios::binary | std::ios::trunc)
        << "Joe /S50\r\nAnn /M3\r\n";
    SubscriptionList list;
    ASSERT_EQ(ReadSubscriptionList(settings_, &list), kOk);
    list.entries[0].processed = true;
    std::ofstream(settings_.sublist, std::ios::binary | std::ios::trunc) << c.since;
    ASSERT_EQ(WriteSubscriptionList(settings_, list), kOk);
    EXPECT_EQ(Read(), c.expected);
  }
  // A list the sysop removed is not made again.
  std::filesystem::remove(settings_.sublist);
  SubscriptionList list;
  list.lines.push_back({std::nullopt, "Kept Line /S-5", 1});
  ASSERT_EQ(WriteSubscriptionList(settings_, list), kOk);
  EXPECT_FALSE(std::filesystem::exists(settings_.sublist));
}

}  // namespace
}  // namespace zok
