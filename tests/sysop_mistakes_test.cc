// Whole-program tests of the mistakes a new sysop makes in zok.cfg, the subscription
// list and zok.dat: each one used to change users' levels or greet the whole board with
// exit 0. Now the line is not used, the console and the log name it (standard error and
// the log for zok.dat), and nothing else of the board changes.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bbs_fixture.h"
#include "message_reader.h"
#include "support/platform.h"

namespace zok::testing {
namespace {

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

// The board every case starts from: a subscriber on 40, a caller on 10 with 132 calls,
// everybody first called long ago, ZOK last run yesterday. A run without mistakes
// changes nobody here.
const std::string kConfig =
    "rapath .\\\r\nralog RA.LOG\r\nmsgboard 5\r\nexclude 100\r\n"
    "hellosubject Welcome\r\nhellotext hello.txt\r\n"
    "callssubject Calls\r\ncallstext calls.txt\r\n"
    "sublist subs.txt\r\nsubsubject Paid\r\nsubtext paid.txt\r\n";
const std::vector<TestUser> kUsers = {{.name = "Paying Paula", .security = 40, .calls = 3},
                                      {.name = "Carl Caller", .security = 10, .calls = 132},
                                      {.name = "Nina Newer", .security = 10, .calls = 1}};

class SysopMistakesTest : public BbsFixture {
 protected:
  void WriteBoard(const std::string& extra, const std::string& list,
                  const std::string& lastRun) const {
    WriteFile("zok.cfg", kConfig + extra);
    WriteFile("hello.txt", "Hello $name\r\n");
    WriteFile("calls.txt", "Level $tolevel\r\n");
    WriteFile("paid.txt", "Paid, level $tolevel\r\n");
    WriteFile("subs.txt", list);
    WriteFile("zok.dat", lastRun);
    WriteUsers(kUsers);
  }
};

// Each mistake alone: the run ends 0, no user record and no message base changes, the
// list stays as written, and the one line naming the mistake is where it belongs.
TEST_F(SysopMistakesTest, AMistakeIsNamedAndChangesNoUser) {
  const struct {
    const char* what;
    std::string extra;    // zok.cfg lines after kConfig (line 12 on)
    std::string list;     // subs.txt
    std::string lastRun;  // zok.dat
    std::string line;     // on the console and in the log ("" : none)
    std::string error;    // on standard error and in the log ("" : none)
  } cases[] = {
      {"no subsec: an entry without /S used to set level 0", "", "Paying Paula /M3\r\n",
       "94-03-06\r\n",
       "subs.txt line 1: no /S level, and zok.cfg has no subsec line; \"Paying Paula /M3\" not "
       "applied, kept in the list",
       ""},
      {"misspelt subsec", "subsex 50\r\nsubsec 5O\r\n", "Paying Paula\r\n", "94-03-06\r\n",
       "zok.cfg line 13: subsec \"5O\" does not parse; line not used", ""},
      {"rule without its threshold: 0 moved everyone at 10", "calls 10 200\r\n", "", "94-03-06\r\n",
       "zok.cfg line 12: threshold missing; calls rule not used", ""},
      {"threshold misspelt", "calls 10 2OO 20\r\n", "", "94-03-06\r\n",
       "zok.cfg line 12: threshold \"2OO\" does not parse; calls rule not used", ""},
      {"toLevel misspelt: users went to level 0", "calls 10 100 2O\r\n", "", "94-03-06\r\n",
       "zok.cfg line 12: toLevel \"2O\" does not parse; calls rule not used", ""},
      {"threshold out of range", "calls 10 70000 20\r\n", "", "94-03-06\r\n",
       "zok.cfg line 12: threshold 70000 is out of range 0-65535; calls rule not used", ""},
      {"/M-3 used to be 253 months", "subsec 50\r\n", "Paying Paula /M-3\r\n", "94-03-06\r\n",
       "subs.txt line 1: months -3 is out of range 0-255; \"Paying Paula /M-3\" not applied, "
       "kept in the list",
       ""},
      {"/S with a letter used to be subsec", "subsec 50\r\n", "Paying Paula /S6O\r\n",
       "94-03-06\r\n",
       "subs.txt line 1: level \"6O\" does not parse; \"Paying Paula /S6O\" not applied, kept in "
       "the list",
       ""},
      {"empty zok.dat greeted everybody", "", "", "", "",
       "zok.dat holds no date YY-MM-DD; last run taken as today"},
      {"zok.dat as MM-DD-YY", "", "", "03-06-94\r\n", "",
       "zok.dat holds no date YY-MM-DD; last run taken as today"},
      {"zok.dat as an ISO date", "", "", "1994-03-06\r\n", "",
       "zok.dat holds no date YY-MM-DD; last run taken as today"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(c.extra, c.list, c.lastRun);
    const auto start = Files();
    auto before = start;
    const RunResult result = RunZok();
    EXPECT_EQ(result.exitCode, 0) << result.console;
    const std::string log = ReadFile("RA.LOG");
    if (!c.line.empty()) {
      EXPECT_NE(result.output.find(kMark + " " + c.line + "\n"), std::string::npos)
          << result.output;
      EXPECT_NE(log.find("  " + c.line + "\r\n"), std::string::npos) << log;
    }
    if (!c.error.empty()) {
      EXPECT_NE(result.errors.find("zok.dat: \""), std::string::npos) << result.errors;
      EXPECT_NE(log.find("  " + c.error + "\r\n"), std::string::npos) << log;
    }
    // Nothing else: no record, no message, the list as written; zok.dat says today.
    before["zok.dat"] = "94-03-07\r\n";
    before["ZOK.LCK"] = "";
    auto after = Files();
    after.erase("RA.LOG");
    EXPECT_EQ(after, before);

    // --check names the same mistake before the night.
    RestoreFiles(start);
    const RunResult check = RunZok("--check");
    EXPECT_EQ(check.exitCode, 1) << check.output;
    const std::string named = c.line.empty() ? "is not a date YY-MM-DD" : c.line + "\n";
    EXPECT_NE(check.output.find(named), std::string::npos) << check.output;
  }
}

// What the sysop meant is read where it is plain: a number followed by blanks and a
// ";" comment, and two list switches run together.
TEST_F(SysopMistakesTest, PlainMeaningIsReadAsMeant) {
  WriteBoard("msgboard 5 ; the local area\r\nsubsec 50\r\n", "Paying Paula /S45/M3\r\n",
             "94-03-06\r\n");
  const RunResult result = RunZok();
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(result.errors,
            "zok.cfg line 12: \";\" after blanks does not start a comment; \"; the local area\" "
            "taken as one\n"
            "ZOK summary: 3 users read, 1 level raised, 0 lowered, 0 greetings, 1 subscription, "
            "1 message stored, 0 messages of an earlier run delivered\n");
  EXPECT_EQ(ReadUser(0).security(), 45);
  EXPECT_EQ(ReadUser(0).subDate(), "06-07-94");
  EXPECT_EQ(ReadFile("subs.txt"), "");
  const auto messages = ReadMessages("H005" + dir_ + "/");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject, "Paid");
}

// A board number that does not read as written: the messages would go to another board
// (board 1 is public on most), so a run that may post stops before it changes anything.
TEST_F(SysopMistakesTest, RefusedBoardStopsBeforeAnyChange) {
  WriteBoard("msgboard five\r\ncalls 10 100 20\r\n", "", "94-03-06\r\n");
  auto before = Files();
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1) << result.console;
  EXPECT_NE(result.output.find(kMark +
                               " zok.cfg line 12: msgboard \"five\" does not parse; line "
                               "not used\n" +
                               kMark + " Error opening message base\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.errors.find("zok.cfg line 12: msgboard not used"), std::string::npos);
  auto after = Files();
  after.erase("RA.LOG");
  EXPECT_EQ(after, before);
}

// rapath naming a directory that holds no USERS.BBS (a typo of a directory that exists;
// without a rapath line, the root directory): the run stops at the user file as ever,
// and leaves no file of its own in that directory.
TEST_F(SysopMistakesTest, ARapathWithoutTheUserFileGetsNothingLeftInIt) {
  WriteBoard("", "", "94-03-06\r\n");
  std::filesystem::create_directories(PathOf("bbs"));
  WriteFile("zok.cfg", "rapath bbs\\\r\n" + ReadFile("zok.cfg").substr(11));
  auto before = Files();
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1) << result.console;
  EXPECT_NE(result.output.find(kMark + " Error opening USERS.BBS - File not found.\n"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(std::filesystem::is_empty(PathOf("bbs")));
  auto after = Files();
  after.erase("RA.LOG");
  EXPECT_EQ(after, before);
}

// zok.dat dated after today: a clock set back (a dead clock battery after a power cut)
// would write an old date, and the run after it greet the whole board. The run does what
// it always did, but says so on standard error, and the check notes it.
TEST_F(SysopMistakesTest, ALastRunAfterTodayIsPointedOut) {
  WriteBoard("", "", "94-03-09\r\n");
  const std::string said =
      "zok.dat: the last run was on 94-03-09, after today (94-03-07) by the system clock. If "
      "the clock is behind, set it right first";
  const RunResult check = RunZok("--check");
  EXPECT_EQ(check.exitCode, 0) << check.console;
  EXPECT_NE(check.output.find("note: " + said), std::string::npos) << check.output;
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_NE(result.errors.find(said), std::string::npos) << result.errors;
  EXPECT_EQ(result.output.find(said), std::string::npos);
  EXPECT_EQ(ReadFile("RA.LOG").find("the system clock"), std::string::npos);
}

// A kind of message the sysop left without its subject or its template: the level still
// changes and the log says so, but no message with an empty subject or text goes out, and
// a greeting needs both (with only a subject every run used to stop, "Message text file
// not found"; with only a template new users got a greeting without a subject).
TEST_F(SysopMistakesTest, AKindOfMessageWithoutSubjectOrTemplateSendsNothing) {
  const struct {
    const char* what;
    std::string lines;
    std::string lastRun;      // zok.dat
    std::uint16_t carlLevel;  // after the run
    std::string logLine;      // "" : no action line
  } cases[] = {
      {"calls rules without a subject", "callssubject\r\ncalls 10 100 20\r\n", "94-03-06\r\n", 20,
       "Carl Caller upgraded from level 10 to level 20 [Calls => 100]"},
      {"calls rules without a template", "callstext\r\ncalls 10 100 20\r\n", "94-03-06\r\n", 20,
       "Carl Caller upgraded from level 10 to level 20 [Calls => 100]"},
      // Everybody is new since the last run: a greeting would reach all three.
      {"greeting with its subject only", "hellotext\r\n", "89-12-01\r\n", 10, ""},
      {"greeting with its template only", "hellosubject\r\n", "89-12-01\r\n", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(c.lines, "", c.lastRun);
    const RunResult result = RunZok();
    EXPECT_EQ(result.exitCode, 0) << result.console;
    EXPECT_EQ(ReadUser(1).security(), c.carlLevel);
    const std::string log = ReadFile("RA.LOG");
    EXPECT_EQ(log.find("Hello message"), std::string::npos) << log;
    if (!c.logLine.empty()) {
      EXPECT_NE(log.find("  " + c.logLine + "\r\n"), std::string::npos) << log;
    }
    EXPECT_FALSE(Exists("MSGHDR.BBS"));
  }
}

// A greeting's level macros show the greeted user's own level, not the level the
// previous user ended on (the sysop's 100, to a new caller on 10).
TEST_F(SysopMistakesTest, AGreetingShowsTheUsersOwnLevel) {
  WriteBoard("calls 10 100 20\r\n", "", "94-03-01\r\n");
  WriteFile("hello.txt", "You are on level $tolevel (from $fromlevel).\r\n");
  WriteUsers({{.name = "Carl Caller", .security = 10, .calls = 132},
              {.name = "Demo Sysop", .security = 100, .calls = 900},
              {.name = "Nina Newer", .security = 10, .firstDate = "03-05-94"}});
  const RunResult result = RunZok();
  ASSERT_EQ(result.exitCode, 0) << result.console;
  const auto messages = ReadMessages("H005" + dir_ + "/");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].to, "Nina Newer");
  EXPECT_NE(messages[1].text.find("\rYou are on level 10 (from 10).\r"), std::string::npos)
      << messages[1].text;
}

// A template whose message can be longer than a Hudson message holds: the base would
// refuse it only after the user's record changed, one more user every night. The run
// stops at its start instead, before anybody changes.
TEST_F(SysopMistakesTest, ATemplateTooLongForTheBaseStopsBeforeAnyChange) {
  WriteBoard("calls 10 100 20\r\n", "", "94-03-06\r\n");
  std::string text;
  for (int i = 0; i < 70; ++i) text += "$name$name$name$name$name$name$name\r\n";
  WriteFile("calls.txt", text);
  auto before = Files();
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1) << result.console;
  const std::string line =
      "Message text file calls.txt too long for the message base. ZOK aborted.";
  EXPECT_NE(result.output.find(kMark + " " + line + "\n"), std::string::npos) << result.output;
  EXPECT_NE(result.errors.find("a message from it can be longer than the 16320 characters"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(ReadFile("RA.LOG").find("  " + line + "\r\n"), std::string::npos);
  before["ZOK.LCK"] = "";
  auto after = Files();
  after.erase("RA.LOG");
  EXPECT_EQ(after, before);

  // --check finds it before the night.
  const RunResult check = RunZok("--check");
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.output.find("zok.cfg line 8: callstext calls.txt: a message from it can be "
                              "longer than the 16320 characters a Hudson message holds"),
            std::string::npos)
      << check.output;
}

// A run as root (a cron line in root's crontab, a test by hand) on a board that belongs
// to the BBS's user: every file it replaces keeps its mode, owner and group, every file
// it makes takes its directory's owner and group, and ZOK.LCK is writable by all, so the
// next run as the BBS's user goes on (it used to stop with exit 5 on root's files).
TEST_F(SysopMistakesTest, ARunAsRootLeavesTheBoardToItsUser) {
  if (!RealPlatform().RunsAsSuperuser()) GTEST_SKIP() << "needs the superuser";
  constexpr unsigned kBbs = 4242, kBbsGroup = 4343, kWebGroup = 4444;
  WriteBoard("statscrn STATS\r\nsubsec 50\r\n", "Paying Paula\r\nFuture Fred /M6\r\n",
             "94-03-06\r\n");
  const struct {
    const char* name;
    unsigned group;
    unsigned mode;
  } kept[] = {{"zok.dat", kBbsGroup, 0640}, {"subs.txt", kWebGroup, 0664}};
  for (const char* name :
       {"", "zok.cfg", "hello.txt", "calls.txt", "paid.txt", "USERS.BBS", "zok.dat", "subs.txt"}) {
    ASSERT_EQ(::chown(PathOf(name).c_str(), kBbs, kBbsGroup), 0) << name;
  }
  for (const auto& file : kept) {
    ASSERT_EQ(::chown(PathOf(file.name).c_str(), kBbs, file.group), 0);
    ASSERT_EQ(::chmod(PathOf(file.name).c_str(), file.mode), 0);
  }
  const mode_t umask = ::umask(022);

  const RunResult root = RunZok();
  ::umask(umask);
  ASSERT_EQ(root.exitCode, 0) << root.console;
  EXPECT_EQ(ReadUser(0).security(), 50);
  EXPECT_EQ(ReadFile("subs.txt"), "FUTURE FRED /M6\r\n");
  for (const char* name : {"zok.dat", "subs.txt", "ZOK.LCK", "RA.LOG"}) {
    EXPECT_NE(root.errors.find(std::string(name) + " will belong to 4242:"), std::string::npos)
        << root.errors;
  }
  const auto owner = [&](const std::string& name) {
    struct stat info;
    EXPECT_EQ(::stat(PathOf(name).c_str(), &info), 0) << name;
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
           std::to_string(info.st_mode & 07777);
  };
  for (const auto& file : kept) {
    EXPECT_EQ(owner(file.name),
              "4242:" + std::to_string(file.group) + " " + std::to_string(file.mode))
        << file.name;
  }
  EXPECT_EQ(owner("ZOK.LCK"), "4242:4343 " + std::to_string(0666));
  for (const char* name : {"RA.LOG", "STATS.ASC", "STATS.ANS", "STATS.AVT", "MSGINFO.BBS",
                           "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
    EXPECT_EQ(owner(name), "4242:4343 " + std::to_string(0644)) << name;
  }

  // The next night, as the BBS's user.
  WriteFile("subs.txt", "Future Fred /M6\r\nCarl Caller /S30\r\n");
  ASSERT_EQ(::chown(PathOf("subs.txt").c_str(), kBbs, kWebGroup), 0);
  const RunResult user =
      RunZokVia("setpriv --reuid=4242 --regid=4343 --clear-groups", "", "1994-03-08 09:00:00");
  EXPECT_EQ(user.exitCode, 0) << user.console;
  EXPECT_EQ(ReadUser(1).security(), 30);
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-08\r\n");
  // Nothing on standard error but the summary: no file was out of the user's reach.
  EXPECT_EQ(user.errors,
            "ZOK summary: 3 users read, 1 level raised, 0 lowered, 0 greetings, 1 subscription, "
            "1 message stored, 0 messages of an earlier run delivered\n");
}

}  // namespace
}  // namespace zok::testing
