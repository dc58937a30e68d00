// Whole-program tests of the user pass: rules, greetings, subscriptions and their
// messages, for a Hudson and for a JAM area.

#include <filesystem>
#include <regex>

#include "bbs_fixture.h"
#include "message_reader.h"

namespace zok::testing {
namespace {

// Runs the whole program on a fixture board, once with a Hudson and once with a JAM base, and
// checks what each run leaves behind: the bytes of USERS.BBS, the stored notifications, and the
// console and RA.LOG lines. Each test writes zok.cfg through WriteConfig, then users and
// templates, and calls RunZok. That call can take arguments and a different clock; without a clock
// the expected dates and log times show 1994-03-07 09:05:08. Body and ExpectControlLines split a
// stored message into its two control lines and the template text. The unparameterized fixture at
// the end covers runs that stop on a failing base. kMark prefixes every report line on the
// console, as the expectations show.
const std::string kMark = "\xE2\x96\xA0";

// SetUp keeps the zok.cfg lines that UseBase returns for the parameter, so every WriteConfig call
// in a test appends the same base lines.
class UserPassTest : public BbsFixture, public ::testing::WithParamInterface<Base> {
 protected:
  void SetUp() override {
    BbsFixture::SetUp();
    areaConfig_ = UseBase(GetParam());
  }

  const std::string& AreaConfig() const { return areaConfig_; }
  std::string AreaId() const {
    // The Hudson id names board 7 in the test directory with a trailing slash. The JAM id is the
    // path and base name jam/notes, with no extension.
    return GetParam() == Base::kHudson ? "H007" + dir_ + "/" : "J" + dir_ + "/jam/notes";
  }
  // A configuration with every template and `extra` lines.
  void WriteConfig(const std::string& extra) const {
    // The base lines from AreaConfig come before `extra`, so the rule and template lines a test
    // adds are always the last lines of the file.
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog RA.LOG\r\nreport\r\naddress 2:250/10\r\n"
              "msgname ZOK Keeper\r\n" +
                  AreaConfig() + extra);
  }
  // The two control lines every notification starts with; the serial varies.
  static void ExpectControlLines(const StoredMessage& message) {
    // match_continuous anchors the pattern at the first byte. The MSGID address is the one the
    // configuration gives, and only the eight-digit hex serial may differ from run to run.
    static const std::regex kControl("\x01PID: ZOK 1\\.10\r\x01MSGID: 2:250/10 [0-9A-F]{8}\r");
    EXPECT_TRUE(std::regex_search(message.text, kControl, std::regex_constants::match_continuous))
        << message.text;
  }
  // The text after the two control lines.
  static std::string Body(const StoredMessage& message) {
    // Skips past the second CR. For "\x01PID...\r\x01MSGID...\rDear Joe,\r" the result is "Dear
    // Joe,\r". With no second CR, find answers npos, npos + 1 wraps to 0, and the whole text comes
    // back.
    const std::size_t second = message.text.find('\r', message.text.find('\r') + 1);
    return message.text.substr(second + 1);
  }
  // At the same clock the Hudson base stores the hour with a leading zero and the JAM base with a
  // leading blank.
  std::string ExpectedTime() const { return GetParam() == Base::kHudson ? "09:05" : " 9:05"; }

  std::string areaConfig_;  // the zok.cfg lines of the base under test
};

// Only Joe matches "calls 10 200 20". Ann has 5 calls, and Dead Dan is deleted, so his 999 calls
// are ignored.
TEST_P(UserPassTest, CallsRuleRaisesLevelWritesRecordAndNotifies) {
  WriteConfig("callssubject Thanks for calling\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
  WriteFile("calls.txt",
            "Dear $firstname,\r\nafter $calls calls: level $fromlevel to $tolevel.\r\n");
  WriteUsers({{.name = "Ann Other", .calls = 5},
              {.name = "Joe Caller", .calls = 250},
              {.name = "Dead Dan", .calls = 999, .deleted = true}});
  const std::string before = ReadFile("USERS.BBS");

  const RunResult result = RunZok();
  ASSERT_EQ(result.exitCode, 0) << result.console;

  UserRecord expected = MakeRecord({.name = "Joe Caller", .calls = 250});
  expected.set_security(20);
  std::string after = before;
  // Joe is the second record, so the file must equal the earlier bytes with only that record
  // replaced by one whose security is 20.
  std::copy(expected.bytes.begin(), expected.bytes.end(), after.begin() + users_bbs::kRecordSize);
  EXPECT_EQ(ReadFile("USERS.BBS"), after);

  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].to, "Joe Caller");
  EXPECT_EQ(messages[0].from, "ZOK Keeper");
  EXPECT_EQ(messages[0].subject, "Thanks for calling");
  EXPECT_EQ(messages[0].date, "03-07-94");
  EXPECT_EQ(messages[0].time, ExpectedTime());
  EXPECT_FALSE(messages[0].isPrivate);
  ExpectControlLines(messages[0]);
  EXPECT_EQ(Body(messages[0]), "Dear Joe,\rafter 250 calls: level 10 to 20.\r");

  EXPECT_NE(result.console.find(kMark + "   Joe Caller upgraded from 10 to 20 [Calls => 200]\n"),
            std::string::npos)
      << result.console;
  const std::string log = ReadFile("RA.LOG");
  EXPECT_NE(log.find("> 09:05:08    Joe Caller upgraded from level 10 to level 20 [Calls => 200]"
                     "\r\n> 09:05:08  ZOK done.\r\n"),
            std::string::npos)
      << log;
}

// Rules listed in rising order chain within one run: 10 to 20 at 50 calls, then 20 to 30 at 200.
// The result is one message from 10 to 30, reported with the last rule's threshold.
TEST_P(UserPassTest, RulesChainInOneRunOrStepOverTwoRuns) {
  WriteFile("calls.txt", "$fromlevel>$tolevel\r\n");
  WriteUsers({{.name = "Joe", .calls = 250}});
  WriteConfig("callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 50 20\r\ncalls 20 200 30\r\n");
  RunResult result = RunZok();
  EXPECT_EQ(ReadUser(0).security(), 30);
  EXPECT_NE(result.console.find("Joe upgraded from 10 to 30 [Calls => 200]"), std::string::npos);

  WriteUsers({{.name = "Joe", .calls = 250}});
  // Reversed order checks the 20 rule while Joe is still at 10, so each run climbs only one step,
  // and the next day's run takes the second.
  WriteConfig("callssubject Calls\r\ncallstext calls.txt\r\ncalls 20 200 30\r\ncalls 10 50 20\r\n");
  result = RunZok("", "1994-03-08 09:00:00");
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_NE(result.console.find("Joe upgraded from 10 to 20 [Calls => 50]"), std::string::npos);
  result = RunZok("", "1994-03-09 09:00:00");
  EXPECT_EQ(ReadUser(0).security(), 30);

  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(Body(messages[0]), "10>30\r");
  EXPECT_EQ(Body(messages[1]), "10>20\r");
  EXPECT_EQ(Body(messages[2]), "20>30\r");
}

// A record is written back only when the run changed it: a write of the same bytes
// read earlier would undo what another node wrote to that record in between.
TEST_P(UserPassTest, OnlyChangedRecordsAreWrittenBack) {
  WriteFile("calls.txt", "$fromlevel>$tolevel\r\n");
  WriteConfig("callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
  WriteUsers({{.name = "Ann", .calls = 5},
              {.name = "Joe", .calls = 250},
              {.name = "Dan", .security = 20, .calls = 999}});

  // RunPlatform counts the writes to each file. Dan already has level 20, so the rule from level
  // 10 passes him by, and one write holds Joe's change.
  RunPlatform first;
  ASSERT_EQ(RunZokHere(first).exitCode, 0) << first.console;
  EXPECT_EQ(ReadUser(1).security(), 20);
  EXPECT_EQ(first.writes["USERS.BBS"], 1);

  // Nobody is left for the rule.
  RunPlatform second;
  ASSERT_EQ(RunZokHere(second).exitCode, 0) << second.console;
  EXPECT_EQ(second.writes["USERS.BBS"], 0);
}

// The expected numbers fit downloads minus the 1000 free K against uploads. For Larry, 6000/1000
// gives 1:6, worse than 1:5, so he drops to 10, and 1200 K of uploads would be needed, 200 more.
// Even's 6000/1200 is exactly 1:5, which keeps level 20.
TEST_P(UserPassTest, RatioDowngradeAndLaterRestore) {
  WriteConfig(
      "ratiofree 1000\r\nratio 20 5 10\r\nrdownsubj Ratio\r\nrdowntext down.txt\r\n"
      "rupsubj Ratio fine\r\nruptext up.txt\r\n");
  WriteFile("down.txt", "$ratio $currentratio $needupload\r\n");
  WriteFile("up.txt", "$ratio $currentratio $untilratio\r\n");
  WriteUsers({{.name = "Larry", .security = 20, .uploadK = 1000, .downloadK = 7000},
              {.name = "Even", .security = 20, .uploadK = 1200, .downloadK = 7000}});
  const std::string evenBefore = ReadFile("USERS.BBS").substr(users_bbs::kRecordSize);

  RunResult result = RunZok();
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(ReadUser(0).security(), 10);
  EXPECT_EQ(ReadFile("USERS.BBS").substr(users_bbs::kRecordSize), evenBefore);
  EXPECT_NE(result.console.find(kMark + "   Larry downgraded from 20 to 10 [Ratio > 1:5]\n"),
            std::string::npos)
      << result.console;
  EXPECT_NE(ReadFile("RA.LOG").find("  Larry downgraded from level 20 to level 10 [Ratio > 1:5]"),
            std::string::npos);

  // Larry uploads 300 KB more: q = 1200 < 1300, the level comes back.
  UserRecord larry = ReadUser(0);
  // With 1300 K, 6000/1300 truncates to 1:4, and the upload stands 100 above the 1200 the ratio
  // needs.
  larry.SetS32(users_bbs::kUploadK, 1300);
  std::string users = ReadFile("USERS.BBS");
  std::copy(larry.bytes.begin(), larry.bytes.end(), users.begin());
  WriteFile("USERS.BBS", users);
  result = RunZok("", "1994-03-08 09:00:00");
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_NE(result.console.find("Larry upgraded from 10 to 20 [Ratio < 1:5]"), std::string::npos);

  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].subject, "Ratio");
  EXPECT_EQ(Body(messages[0]), "1:5 1:6 200\r");
  EXPECT_EQ(messages[1].subject, "Ratio fine");
  EXPECT_EQ(Body(messages[1]), "1:5 1:4 100\r");
}

// zok.dat holds the date 94-03-06. Only Nancy, who first called on that date, is greeted. Old
// Timer called before it and Tina on the run's own day.
TEST_P(UserPassTest, GreetingOncePerDayAndBeforeAnUpgrade) {
  WriteConfig(
      "hellosubject Welcome\r\nhellotext hello.txt\r\ncallssubject Calls\r\ncallstext "
      "calls.txt\r\ncalls 10 1 20\r\n");
  WriteFile("hello.txt", "Hello $name\r\n");
  WriteFile("calls.txt", "Level $tolevel\r\n");
  WriteFile("zok.dat", "94-03-06\r\n");
  WriteUsers({{.name = "Old Timer", .security = 30, .firstDate = "03-05-94"},
              {.name = "Nancy New", .calls = 1, .firstDate = "03-06-94"},
              {.name = "Tina Today", .security = 30, .firstDate = "03-07-94"}});
  RunResult result = RunZok();
  ASSERT_EQ(result.exitCode, 0) << result.console;
  const std::size_t hello =
      result.console.find(kMark + "   Nancy New sent Hello message [New user]\n");
  const std::size_t upgrade = result.console.find(kMark + "   Nancy New upgraded from 10 to 20");
  EXPECT_NE(hello, std::string::npos) << result.console;
  // The greeting must be sent, and reported, before the upgrade that Nancy's single call triggers
  // in the same run.
  EXPECT_LT(hello, upgrade);
  EXPECT_NE(ReadFile("RA.LOG").find("  Nancy New sent Hello message [New user]\r\n"),
            std::string::npos);

  // A second run later that same day finds no one left to greet.
  result = RunZok("", "1994-03-07 18:00:00");
  EXPECT_EQ(result.console.find("Hello message"), std::string::npos) << result.console;

  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].subject, "Welcome");
  EXPECT_EQ(Body(messages[0]), "Hello Nancy New\r");
  EXPECT_EQ(messages[1].subject, "Calls");
}

// From 1994-11-15, Paula's /s60 /m3 gives level 60 until 02-15-95. Bob's bare line takes subsec 50
// and twelve months, 11-15-95. The lowercase name in the list still matches her record.
TEST_P(UserPassTest, SubscriptionsSetLevelAndEndDate) {
  WriteConfig("subsubject Subscribed\r\nsubtext sub.txt\r\nsublist subs.txt\r\nsubsec 50\r\n");
  WriteFile("sub.txt", "Now $tolevel, was $fromlevel\r\n");
  WriteFile("subs.txt", "paula payer /s60 /m3\r\nFuture Fred /M6\r\nBob\r\nDead Dan\r\n");
  WriteUsers({{.name = "Paula Payer", .security = 10},
              {.name = "Bob", .security = 10},
              {.name = "Dead Dan", .deleted = true}});
  const std::string deadBefore = ReadFile("USERS.BBS").substr(2 * users_bbs::kRecordSize);
  const RunResult result = RunZok("", "1994-11-15 10:00:00");
  ASSERT_EQ(result.exitCode, 0) << result.console;

  EXPECT_EQ(ReadUser(0).security(), 60);
  EXPECT_EQ(ReadUser(0).subDate(), "02-15-95");
  EXPECT_EQ(ReadUser(1).security(), 50);
  EXPECT_EQ(ReadUser(1).subDate(), "11-15-95");
  // Dead Dan's record stays byte for byte as it was.
  EXPECT_EQ(ReadFile("USERS.BBS").substr(2 * users_bbs::kRecordSize), deadBefore);
  // The list keeps lines it could not apply: Fred has no record and Dan is deleted. They are
  // rewritten uppercase, and Dan's line gains the default /M12. Applied lines are dropped.
  EXPECT_EQ(ReadFile("subs.txt"), "FUTURE FRED /M6\r\nDEAD DAN /M12\r\n");
  EXPECT_NE(result.console.find(kMark + "   Paula Payer upgraded from 10 to 60 [Subscription]\n"),
            std::string::npos);
  EXPECT_NE(ReadFile("RA.LOG").find("  Paula Payer upgraded from level 10 to level 60 "
                                    "[Subscription]\r\n"),
            std::string::npos);
  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(Body(messages[0]), "Now 60, was 10\r");
  EXPECT_EQ(messages[1].to, "Bob");
}

// One month from January 31 copies the day unchanged, giving the nonexistent 02-31-95. An empty
// template still stores a message with an empty body.
TEST_P(UserPassTest, SubscriptionDayIsNotAdjusted) {
  WriteConfig("subsubject S\r\nsubtext sub.txt\r\nsublist subs.txt\r\n");
  WriteFile("sub.txt", "");
  WriteFile("subs.txt", "Joe /S20 /M1\r\n");
  WriteUsers({{.name = "Joe"}});
  ASSERT_EQ(RunZok("", "1995-01-31 10:00:00").exitCode, 0);
  EXPECT_EQ(ReadUser(0).subDate(), "02-31-95");
  EXPECT_EQ(ReadFile("subs.txt"), "");
  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Body(messages[0]), "");
}

// A missing template ends the run with code 1 before any user, zok.dat or Hudson base file is
// written.
TEST_P(UserPassTest, MissingTemplateStopsBeforeAnyChange) {
  WriteConfig("callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 1 20\r\n");
  WriteUsers({{.name = "Joe", .calls = 5}});
  const std::string before = ReadFile("USERS.BBS");
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.console.find(kMark + " Message text file calls.txt not found. ZOK aborted.\n"),
            std::string::npos)
      << result.console;
  EXPECT_NE(ReadFile("RA.LOG").find("  Message text file calls.txt not found. ZOK aborted.\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile("USERS.BBS"), before);
  EXPECT_FALSE(Exists("zok.dat"));
  EXPECT_FALSE(Exists("MSGINFO.BBS"));
}

TEST_P(UserPassTest, StatsOnlyRunChangesNothingButTheScreen) {
  WriteConfig(
      "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 1 20\r\nstatscrn STATS\r\n"
      "sublist subs.txt\r\nsubtext calls.txt\r\nhellosubject H\r\nhellotext calls.txt\r\n");
  WriteFile("calls.txt", "x\r\n");
  WriteFile("subs.txt", "joe /s90\r\n");
  WriteFile("zok.dat", "94-03-01\r\n");
  WriteUsers({{.name = "Joe", .calls = 5, .firstDate = "03-05-94"}});
  const std::string before = ReadFile("USERS.BBS");
  // /S only writes the three statistics screens. The user file, the list, zok.dat and the message
  // base stay as they were.
  const RunResult result = RunZok("/S");
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(ReadFile("USERS.BBS"), before);
  EXPECT_EQ(ReadFile("subs.txt"), "joe /s90\r\n");
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-01\r\n");
  EXPECT_TRUE(Exists("STATS.ASC") && Exists("STATS.ANS") && Exists("STATS.AVT"));
  if (GetParam() == Base::kHudson) {
    EXPECT_FALSE(Exists("MSGINFO.BBS"));
  } else {
    EXPECT_TRUE(ReadMessages(AreaId()).empty());
  }
}

// The name generator appends "Hudson" or "Jam" to each test name instead of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Bases, UserPassTest, ::testing::Values(Base::kHudson, Base::kJam),
                         [](const auto& test) {
                           return test.param == Base::kHudson ? "Hudson" : "Jam";
                         });

class UserPassFailureTest : public BbsFixture {};

// The JAM base named "nobase" is missing. Joe's new level is written before his message fails, the
// run stops there so Ann is never handled, and zok.dat is not written.
TEST_F(UserPassFailureTest, MissingJamBaseStopsAfterTheLevelWasWritten) {
  WriteFile("zok.cfg",
            "rapath .\\\r\nralog RA.LOG\r\nmsgtype J\r\nmsgpath nobase\r\n"
            "callssubject C\r\ncallstext c.txt\r\ncalls 10 1 20\r\n");
  WriteFile("c.txt", "x\r\n");
  WriteUsers({{.name = "Joe", .calls = 5}, {.name = "Ann", .calls = 5}});
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_EQ(ReadUser(1).security(), 10);
  EXPECT_NE(result.console.find(kMark + " Error opening message base\n"), std::string::npos)
      << result.console;
  // The log says what changed before the line that stops the run.
  const std::string log = ReadFile("RA.LOG");
  EXPECT_NE(log.find("> 09:05:08    Joe upgraded from level 10 to level 20 [Calls => 1]\r\n"
                     "> 09:05:08  Error opening message base\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Ann"), std::string::npos);
  EXPECT_FALSE(Exists("zok.dat"));
}

TEST_F(UserPassFailureTest, FullHudsonTextFileIsAWriteError) {
  WriteFile("zok.cfg",
            "rapath .\\\r\nralog RA.LOG\r\nmsgboard 1\r\n"
            "callssubject C\r\ncallstext c.txt\r\ncalls 10 1 20\r\n");
  WriteFile("c.txt", "x\r\n");
  WriteUsers({{.name = "Joe", .calls = 5}});
  // An empty but consistent base whose text file already holds 65281 records.
  std::string info(406, '\0');
  info[0] = 1;
  WriteFile("MSGINFO.BBS", info);
  for (const char* name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
    WriteFile(name, "");
  }
  // The text file is padded to 65281 records of 256 bytes. The next message therefore fails with
  // code 99 after the level change has been written, and the header file stays empty.
  std::filesystem::resize_file(PathOf("MSGTXT.BBS"), 65281ull * 256);
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.console.find(kMark + " Error writing message to user (code 99)\n"),
            std::string::npos)
      << result.console;
  EXPECT_NE(ReadFile("RA.LOG").find("  Error writing message to user (code 99)\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_EQ(ReadFile("MSGHDR.BBS"), "");
}

}  // namespace
}  // namespace zok::testing
