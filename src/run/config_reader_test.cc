#include "run/config_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace zok {
namespace {

Settings Apply(const std::vector<std::string>& lines, RunMode mode = RunMode::kAllProcessing) {
  Settings settings;
  for (const std::string& line : lines) {
    std::string keyword, value;
    if (ParseConfigLine(line, &keyword, &value)) ApplyConfigLine(keyword, value, &settings);
  }
  DeriveSettings(mode, &settings);
  return settings;
}

TEST(ConfigLineTest, SplitsKeywordAndValue) {
  const struct {
    const char* line;
    bool used;
    const char* keyword;
    const char* value;
  } cases[] = {
      {"", false, "", ""},
      {";comment", false, "", ""},
      {"   ", false, "", ""},
      {"  ; note", true, ";", "note"},
      {"CALLS 10 100 20", true, "calls", "10 100 20"},
      {"  report  ", true, "report", ""},
      {"hellosubject   Welcome to  the BBS  ", true, "hellosubject", "Welcome to  the BBS"},
      {"Calls\t10 100 20", true, "calls\t10", "100 20"},
      {"SysOp Joe Sysop", true, "sysop", "Joe Sysop"},
  };
  for (const auto& c : cases) {
    std::string keyword = "?", value = "?";
    EXPECT_EQ(ParseConfigLine(c.line, &keyword, &value), c.used) << c.line;
    if (c.used) {
      EXPECT_EQ(keyword, c.keyword) << c.line;
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

TEST(ConfigLineTest, RuleValuesTakeZeroForMissingOrInvalidParts) {
  const struct {
    const char* value;
    std::uint16_t from, threshold, to;
  } cases[] = {
      {"10 200 20", 10, 200, 20},
      {"10   200    20", 10, 200, 20},
      {"10 20", 10, 0, 20},
      {"30", 0, 0, 30},
      {"x 200 20", 0, 200, 20},
      {"10 200 20 5", 10, 200, 0},
      {"$10 70000 -1", 16, 4464, 65535},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const LevelRule rule = ParseLevelRule(c.value);
    EXPECT_EQ(rule.fromLevel, c.from) << c.value;
    EXPECT_EQ(rule.threshold, c.threshold) << c.value;
    EXPECT_EQ(rule.toLevel, c.to) << c.value;
  }
}

TEST(ConfigTest, DefaultsAndFallbacks) {
  Settings s = Apply({});
  EXPECT_EQ(s.exclude, 0);
  EXPECT_EQ(s.msgtype, 'H');
  EXPECT_EQ(s.areaId, "H000\\");
  EXPECT_EQ(s.rapath, "\\");
  EXPECT_EQ(s.subMonths, 12);

  s = Apply({"exclude x", "msgboard abc", "ratiofree ?", "subsec 1 2", "rapath C:\\RA"});
  EXPECT_EQ(s.exclude, 64001);
  EXPECT_EQ(s.ratiofree, 0);
  EXPECT_EQ(s.subsec, 0);
  EXPECT_EQ(s.areaId, "H001C:\\RA\\");

  s = Apply({"msgtype jam", "msgpath /bbs/jam/local"});
  EXPECT_EQ(s.areaId, "J/bbs/jam/local");
  EXPECT_EQ(Apply({"msgtype F"}).msgtype, 'H');
  EXPECT_EQ(Apply({"msgtype J", "msgtype"}).msgtype, 'J');
}

TEST(ConfigTest, BoardIsZeroFilledButBlanksOfThePathStay) {
  EXPECT_EQ(Apply({"msgboard 5", "rapath /home/sysop/My BBS"}).areaId, "H005/home/sysop/My BBS\\");
  EXPECT_EQ(Apply({"msgboard 5", "rapath C:\\RA\\"}).areaId, "H005C:\\RA\\");
}

TEST(ConfigTest, DerivedFlagsAndSender) {
  Settings s = Apply({"sysop Joe Sysop", "hellosubject Hi", "hellotext h.txt", "callstext c.txt",
                      "rdownsubj a", "rdowntext b", "rupsubj c", "statscrn STATS"});
  EXPECT_EQ(s.msgname, "Joe Sysop");
  EXPECT_TRUE(s.helloActive);
  EXPECT_FALSE(s.callsActive);
  EXPECT_FALSE(s.ratioActive);
  EXPECT_TRUE(s.statisticsActive);
  EXPECT_FALSE(Apply({"statscrn STATS"}, RunMode::kUpgradeOnly).statisticsActive);
  EXPECT_EQ(Apply({"sysop Joe", "msgname ZOK"}).msgname, "ZOK");
}

TEST(ConfigTest, RuleListsKeepFileOrderAndHoldFifty) {
  std::vector<std::string> lines;
  for (int i = 0; i < 51; ++i) {
    lines.push_back("ratio " + std::to_string(i) + " 5 1");
    lines.push_back("calls " + std::to_string(i) + " 5 1");
  }
  lines.push_back("UPLOADK 1 2 3");
  lines.push_back("messages 4 5 6");
  const Settings s = Apply(lines);
  ASSERT_EQ(s.ratioRules.size(), 50u);
  ASSERT_EQ(s.callsRules.size(), 50u);
  EXPECT_EQ(s.ratioRules.front().fromLevel, 0);
  EXPECT_EQ(s.ratioRules.back().fromLevel, 49);
  ASSERT_EQ(s.uploadRules.size(), 1u);
  EXPECT_EQ(s.uploadRules[0].toLevel, 3);
  EXPECT_EQ(s.messageRules[0].threshold, 5);
}

}  // namespace
}  // namespace zok
