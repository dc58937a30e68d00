// Whole-program tests of what a run tells the sysop beyond its console and log: the
// summary line at its end, the progress line on a terminal, and the removal of the new
// files a killed run left behind. None of it may change a byte of standard output or
// the log.

#include <filesystem>

#include "bbs_fixture.h"
#include "foreign_lock.h"

namespace zok::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSummary =
    "ZOK summary: 5 users read, 2 levels raised, 1 lowered, 1 greeting, 1 subscription, "
    "4 messages stored, 0 messages of an earlier run delivered\n";

class RunSummaryTest : public BbsFixture {
 protected:
  // A board where each kind of action happens once: a new caller greeted, a caller
  // raised by calls, a leech lowered by ratio, a subscriber raised by the list; one
  // user nothing happens to and a deleted record, which is not read as a user.
  void MakeBoard() const {
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog RA.LOG\r\nreport\r\nmsgboard 7\r\nstatscrn STATS\r\n"
              "exclude 100\r\nhellosubject Hello\r\nhellotext t.txt\r\n"
              "callssubject Calls\r\ncallstext t.txt\r\nrdownsubj Down\r\nrdowntext t.txt\r\n"
              "rupsubj Up\r\nruptext t.txt\r\nsubsubject Paid\r\nsubtext t.txt\r\n"
              "sublist SUBS.TXT\r\nsubsec 60\r\ncalls 10 200 20\r\nratio 30 5 15\r\n");
    WriteFile("t.txt", "Hello $name\r\n");
    WriteFile("SUBS.TXT", "Paula Payer\r\n");
    WriteFile("zok.dat", "94-03-01\r\n");
    WriteUsers({{.name = "New Caller", .firstDate = "03-05-94"},
                {.name = "Joe Caller", .calls = 250},
                {.name = "Larry Leech", .security = 30, .uploadK = 10, .downloadK = 9000},
                {.name = "Paula Payer"},
                {.name = "Quiet User"},
                {.name = "Gone User", .calls = 900, .deleted = true}});
  }

  // Enough users for a pass that reads the clock many times.
  void MakeBigBoard() const {
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog RA.LOG\r\nreport\r\nmsgboard 7\r\n"
              "callssubject Calls\r\ncallstext t.txt\r\ncalls 10 5 20\r\n");
    WriteFile("t.txt", "Hello $name\r\n");
    std::vector<TestUser> users;
    for (int i = 0; i < 1000; ++i) {
      users.push_back({.name = "User " + std::to_string(i), .calls = i % 10});
    }
    WriteUsers(users);
  }

  // A run on its own platform, as RunZok but with the platform set up by `setUp`.
  RunResult RunOn(RunPlatform& platform, const std::vector<std::string>& args = {}) const {
    RunResult result = RunZokHere(platform, args);
    platform.CloseAll();
    return result;
  }
};

TEST_F(RunSummaryTest, SummaryCountsWhatTheRunDidAndTheDryRunShowsTheSameFigures) {
  MakeBoard();
  const auto before = Files();

  const RunResult dry = RunZok("--dry-run");
  EXPECT_EQ(dry.exitCode, 0) << dry.console;
  EXPECT_EQ(dry.errors, "ZOK summary of the dry run, nothing written: " +
                            kSummary.substr(std::string("ZOK summary: ").size()));
  EXPECT_EQ(Files(), before);

  const RunResult real = RunZok();
  EXPECT_EQ(real.exitCode, 0) << real.console;
  EXPECT_EQ(real.errors, kSummary);
  for (const char* action : {"New Caller sent Hello message [New user]",
                             "Joe Caller upgraded from 10 to 20 [Calls => 200]",
                             "Larry Leech downgraded from 30 to 15 [Ratio > 1:5]",
                             "Paula Payer upgraded from 10 to 60 [Subscription]"}) {
    EXPECT_NE(real.output.find(action), std::string::npos) << action << "\n" << real.output;
  }
  // No summary in standard output or the log.
  EXPECT_EQ(real.output.find("summary"), std::string::npos);
  EXPECT_EQ(ReadFile("RA.LOG").find("summary"), std::string::npos);

  // A statistics run changes no user: it says nothing at its end.
  EXPECT_EQ(RunZok("/S").errors, "");
}

TEST_F(RunSummaryTest, StoppedRunSumsUpWhatItDidBeforeTheStop) {
  MakeBoard();
  RunPlatform platform;
  // The base takes no message: the run stops at the first user it greets.
  platform.Fail(PlatformCall::kWrite, "MSGTXT.BBS", 29);
  const RunResult result = RunOn(platform);
  EXPECT_EQ(result.exitCode, 1) << result.console;
  const std::string summary =
      "ZOK summary up to the stop: 1 user read, 0 levels raised, 0 lowered, 0 greetings, "
      "0 subscriptions, 0 messages stored, 0 messages of an earlier run delivered\n";
  ASSERT_GE(result.errors.size(), summary.size()) << result.errors;
  EXPECT_EQ(result.errors.substr(result.errors.size() - summary.size()), summary);
}

TEST_F(RunSummaryTest, ProgressLineOnlyOnATerminalAndNeverInStandardOutput) {
  MakeBigBoard();
  const auto board = Files();

  RunPlatform quiet;
  quiet.monotonicStepMs = 100;
  const RunResult plain = RunOn(quiet);
  ASSERT_EQ(plain.exitCode, 0) << plain.console;
  EXPECT_EQ(plain.errors.find('\r'), std::string::npos) << "not a terminal: no progress line";
  const auto after = Files();

  RestoreFiles(board);
  RunPlatform terminal;
  terminal.diagnosticsOnTerminal = true;
  terminal.monotonicStepMs = 100;
  const RunResult shown = RunOn(terminal);
  ASSERT_EQ(shown.exitCode, 0) << shown.console;
  EXPECT_EQ(shown.output, plain.output);
  EXPECT_EQ(Files(), after);
  // The clock moves 100 ms a reading, read every 64th record: the line first shows once
  // a second has gone, then at most every 250 ms.
  EXPECT_NE(shown.errors.find("\rZOK: 639 users read, 319 messages\x1B[K\r\x1B[K"
                              "\rZOK: 831 users read, 415 messages\x1B[K\r\x1B[K"),
            std::string::npos)
      << shown.errors;
  // Taken away before each console line and at the end, so nothing is written over it.
  std::size_t draws = 0, clears = 0;
  for (std::size_t at = shown.console.find("\r"); at != std::string::npos;
       at = shown.console.find("\r", at + 1)) {
    if (shown.console.compare(at, 4, "\r\x1B[K") == 0) {
      ++clears;
    } else {
      ++draws;
    }
  }
  EXPECT_GT(draws, 0u);
  EXPECT_EQ(draws, clears);
  const std::size_t last = shown.console.rfind("\r\x1B[K");
  EXPECT_EQ(shown.console.find("\rZOK: ", last), std::string::npos);
  // Each report line starts on a line of its own, never after a drawn progress line.
  EXPECT_EQ(shown.console.find("messages\x1B[K\xE2\x96\xA0"), std::string::npos);
  EXPECT_EQ(shown.errors.substr(shown.errors.rfind("\r\x1B[K") + 4),
            "ZOK summary: 1000 users read, 500 levels raised, 0 lowered, 0 greetings, "
            "0 subscriptions, 500 messages stored, 0 messages of an earlier run delivered\n");

  // A short pass shows nothing, terminal or not.
  RestoreFiles(board);
  RunPlatform fast;
  fast.diagnosticsOnTerminal = true;
  const RunResult still = RunOn(fast);
  EXPECT_EQ(still.errors.find('\r'), std::string::npos);
}

TEST_F(RunSummaryTest, StaleNewFilesOfZokAreRemovedUnderTheRunLockAndNothingElse) {
  fs::create_directories(PathOf("txt"));
  fs::create_directories(PathOf("list"));
  WriteFile("zok.cfg",
            "rapath .\\\r\nralog RA.LOG\r\nmsgboard 7\r\nstatscrn txt\\STATS\r\n"
            "exclude 100\r\nsublist list\\SUBS.TXT\r\nsubsec 20\r\n"
            "subsubject Paid\r\nsubtext t.txt\r\n");
  WriteFile("t.txt", "Thanks\r\n");
  WriteFile("list/SUBS.TXT", "Nobody Here\r\n");
  WriteUsers({{.name = "Some User"}});
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto aged = [&](const std::string& name, const std::string& bytes) {
    WriteFile(name, bytes);
    fs::last_write_time(PathOf(name), old);
  };
  // Left by killed runs: ZOK's own pattern, old enough.
  aged("ZOK0A1B2.TMP", "zok.dat half");
  aged("txt/ZOKQ9Z8Y.TMP", "screen half");
  aged("list/ZOKABCDE.TMP", "list half");
  // Not ZOK's, or not stale: each stays as it is.
  const std::vector<std::string> kept = {"ZOKabcde.TMP",     "ZOK1234.TMP",        "ZOK123456.TMP",
                                         "ZOK12345.TMP.bak", "XZOK12345.TMP",      "ZOK12_45.TMP",
                                         "ZOK12345.tmp",     "rapath/ZOK12345.TMP"};
  fs::create_directories(PathOf("rapath"));
  for (const std::string& name : kept) aged(name, "not ours");
  WriteFile("txt/ZOKFRESH.TMP", "another run writes this now");
  fs::create_directories(PathOf("ZOKDIR00.TMP"));
  aged("elsewhere.txt", "a file a link leads to");
  fs::create_symlink("elsewhere.txt", PathOf("ZOKLINK0.TMP"));

  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  for (const char* gone : {"ZOK0A1B2.TMP", "txt/ZOKQ9Z8Y.TMP", "list/ZOKABCDE.TMP"}) {
    EXPECT_FALSE(fs::exists(PathOf(gone))) << gone;
  }
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(name), "not ours") << name;
  EXPECT_EQ(ReadFile("txt/ZOKFRESH.TMP"), "another run writes this now");
  EXPECT_TRUE(fs::is_directory(PathOf("ZOKDIR00.TMP")));
  EXPECT_TRUE(fs::is_symlink(PathOf("ZOKLINK0.TMP")));
  EXPECT_EQ(ReadFile("elsewhere.txt"), "a file a link leads to");
  for (const char* line :
       {"ZOK0A1B2.TMP: removed; a run that did not finish left it behind\n",
        "txt/ZOKQ9Z8Y.TMP: removed; a run that did not finish left it behind\n",
        "list/ZOKABCDE.TMP: removed; a run that did not finish left it behind\n"}) {
    EXPECT_NE(result.errors.find(line), std::string::npos) << line << result.errors;
  }
  // Nothing about it on standard output or in the log.
  EXPECT_EQ(result.output.find("TMP"), std::string::npos);
  EXPECT_EQ(ReadFile("RA.LOG").find("TMP"), std::string::npos);

  // Without the run lock nothing is removed: the run that holds it may be writing one.
  aged("ZOK0A1B2.TMP", "zok.dat half");
  WriteFile("ZOK.LCK", "");
  ForeignLock holder(PathOf("ZOK.LCK"), 0, 1, LockKind::kOfd);
  ASSERT_TRUE(holder.held());
  const RunResult blocked = RunZok();
  EXPECT_EQ(blocked.exitCode, 1) << blocked.console;
  EXPECT_EQ(ReadFile("ZOK0A1B2.TMP"), "zok.dat half");
}

}  // namespace
}  // namespace zok::testing
