// Whole-program tests of what keeps a night's run from harming the BBS around the user
// pass: one changing run per BBS at a time, the run's memory (zok.dat and the
// subscription list) made sure of before the pass and written before the statistics
// screens, screens put in place only when whole, and reads that fail stopping the run
// instead of passing for the end of a file.
//
// Faults a test cannot cause from outside (a read error, a directory that refuses new
// files, a node holding a screen) come from the platform seam: the run goes on inside
// this process on a RunPlatform that fails the named calls and counts the pauses.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "bbs_fixture.h"
#include "foreign_lock.h"
#include "message_reader.h"

namespace zok::testing {
namespace {

namespace fs = std::filesystem;

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8
const std::string kWaiting = kMark + " Another ZOK run is busy with this BBS; waiting for it to finish\n";
const std::string kGaveUp = "Another ZOK run is still busy with this BBS. ZOK aborted.";
const std::string kOldScreen = "the screen of last night\r\n";

using Snapshot = std::map<std::string, std::string>;

// Fails chosen calls of chosen files: reads of files by name, new files in
// directories whose path holds a text, writes to the files made there, and renames
// onto files by name (a number of times).
class FaultPlatform : public RunPlatform {
 public:
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = fs::path(std::string(path)).filename().string();
    return code;
  }
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override {
    const bool inFaultDirectory =
        !faultDirectory.empty() && directory.find(faultDirectory) != std::string_view::npos;
    if (inFaultDirectory && createError != kOk) return createError;
    const ErrorCode code = RunPlatform::CreateUniqueFile(directory, path, fd);
    if (code == kOk && inFaultDirectory) failWrites_.insert(*fd);
    return code;
  }
  ErrorCode Close(int fd) override {
    names_.erase(fd);
    failWrites_.erase(fd);
    return RunPlatform::Close(fd);
  }
  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override {
    if (names_[fd] == unreadable) return kReadFault;
    return RunPlatform::ReadAt(fd, offset, buffer, count, got);
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (writeError != kOk && failWrites_.contains(fd)) return writeError;
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Rename(std::string_view from, std::string_view to) override {
    if (fs::path(std::string(to)).filename() == heldFile && heldRenames > 0) {
      --heldRenames;
      return kAccessDenied;
    }
    return RunPlatform::Rename(from, to);
  }

  std::string unreadable;      // reads of this file answer 30
  std::string faultDirectory;  // new files in a directory whose path holds this
  ErrorCode createError = kOk;  // ... cannot be made
  ErrorCode writeError = kOk;   // ... or cannot be written
  std::string heldFile;        // renames onto this file are refused
  int heldRenames = 0;         // ... this many times

 private:
  std::map<int, std::string> names_;
  std::set<int> failWrites_;
};

class RunSafetyTest : public BbsFixture {
 protected:
  // A Hudson board: `callers` users with 250 calls go from level 10 to 20 with a
  // message, and one paid subscription raises "Paying Member" to 50 with a message.
  // The statistics screen of last night is there; zok.dat says yesterday.
  void WriteBoard(int callers = 2, const std::string& statscrn = "STATS",
                  const std::string& sublist = "subs.txt") {
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\nreport\r\nmsgtype H\r\nmsgboard 7\r\n"
                         "address 2:250/10\r\ncallssubject Calls\r\ncallstext calls.txt\r\n"
                         "calls 10 200 20\r\nsubsubject Paid\r\nsubtext calls.txt\r\n"
                         "statscrn " + statscrn + "\r\nsublist " + sublist + "\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
    WriteFile(ProgramToFile(sublist), "Paying Member /S50\r\n");
    WriteFile("zok.dat", "94-03-06\r\n");
    for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
      WriteFile(ProgramToFile(statscrn) + extension, kOldScreen);
    }
    std::vector<TestUser> users;
    for (int i = 0; i < callers; ++i) {
      users.push_back({.name = "Caller " + std::to_string(i), .calls = 250});
    }
    users.push_back({.name = "Paying Member", .calls = 5});
    WriteUsers(users);
    users_ = users.size();
  }

  static std::string ProgramToFile(std::string path) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  }

  // Every file is as it was but the log (and the run lock's empty file).
  void ExpectUnchanged(const Snapshot& before, const std::string& log = "RA.LOG") const {
    Snapshot after = Files();
    if (after.contains("ZOK.LCK")) {
      EXPECT_EQ(after.extract("ZOK.LCK").mapped(), "");
    }
    Snapshot expected = before;
    expected.erase("ZOK.LCK");
    after.erase(log);
    expected.erase(log);
    EXPECT_EQ(after, expected);
  }

  // The run did all it had to: every level changed, one message each, the list
  // emptied, zok.dat today.
  void ExpectRunDone() const {
    for (std::size_t n = 0; n + 1 < users_; ++n) EXPECT_EQ(ReadUser(n).security(), 20) << n;
    EXPECT_EQ(ReadUser(users_ - 1).security(), 50);
    EXPECT_EQ(ReadMessages("H007" + dir_ + "/").size(), users_);
    EXPECT_EQ(ReadFile("zok.dat"), "94-03-07\r\n");
    EXPECT_EQ(ReadFile("subs.txt"), "");
  }

  static bool Has(const RunResult& result, const std::string& text) {
    return result.console.find(text) != std::string::npos;
  }

  std::size_t users_ = 0;
};

// --- One run per BBS -------------------------------------------------------------------

// Another process holds the run lock for longer than a run waits: the run says so after
// a minute of pauses, on the console and in the log, ends with 1 and has changed nothing.
// A statistics-only run takes the lock too: it writes the screens.
TEST_F(RunSafetyTest, ARunGivesUpAfterAMinuteWhileAnotherHoldsTheLock) {
  for (const LockKind kind : {LockKind::kOfd, LockKind::kClassic}) {
    for (const char* mode : {"", "/S", "/U"}) {
      SCOPED_TRACE(std::string(mode) + (kind == LockKind::kOfd ? " OFD" : " classic"));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      WriteBoard();
      WriteFile("ZOK.LCK", "");
      const Snapshot before = Files();
      ForeignLock holder(PathOf("ZOK.LCK"), 0, 1, kind);
      ASSERT_TRUE(holder.held());

      RunPlatform platform;
      const RunResult result =
          RunZokHere(platform, *mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
      EXPECT_EQ(result.exitCode, 1) << result.console;
      EXPECT_TRUE(Has(result, kWaiting + kMark + " " + kGaveUp + "\n")) << result.console;
      EXPECT_EQ(platform.sleptMs, 60000);
      const std::string log = ReadFile("RA.LOG");
      EXPECT_TRUE(log.ends_with("  " + kGaveUp + "\r\n")) << log;
      ExpectUnchanged(before);
    }
  }
}

// The lock is on the BBS, not on the directory a run starts in: a node that runs the
// program from its own directory with the same rapath meets the same lock. The built
// program runs here, with its clock (and so its pauses) going a thousand times faster.
TEST_F(RunSafetyTest, ARunFromAnotherDirectoryMeetsTheSameLock) {
  WriteBoard();
  WriteFile("node2/zok.cfg", "rapath " + dir_ + "\\\r\nralog RA2.LOG\r\nstatscrn " + dir_ +
                                 "/STATS\r\ncallssubject Calls\r\ncallstext " + dir_ +
                                 "/calls.txt\r\ncalls 10 200 20\r\nmsgboard 7\r\n");
  WriteFile("ZOK.LCK", "");
  const Snapshot before = Files();
  ForeignLock holder(PathOf("ZOK.LCK"), 0, 1, LockKind::kOfd);
  ASSERT_TRUE(holder.held());

  const RunResult result = RunZok("-C node2");
  EXPECT_EQ(result.exitCode, 1) << result.console;
  EXPECT_TRUE(Has(result, kMark + " " + kGaveUp + "\n")) << result.console;
  EXPECT_NE(ReadFile("node2/RA2.LOG").find("  " + kGaveUp + "\r\n"), std::string::npos);
  ExpectUnchanged(before, "node2/RA2.LOG");
}

TEST_F(RunSafetyTest, AWaitingRunGoesOnOnceTheOtherRunEnds) {
  WriteBoard();
  WriteFile("ZOK.LCK", "");
  std::optional<ForeignLock> holder(std::in_place, PathOf("ZOK.LCK"), 0, 1, LockKind::kOfd);
  ASSERT_TRUE(holder->held());
  // The third pause ends the other run: the waiting run goes on and does the whole run.
  RunPlatform platform;
  platform.onCall = [&holder](PlatformCall call, int count) {
    if (call == PlatformCall::kPause && count == 3) holder.reset();
  };
  const RunResult result = RunZokHere(platform);
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_TRUE(Has(result, kWaiting)) << result.console;
  EXPECT_EQ(platform.sleptMs, 3000);
  ExpectRunDone();
  EXPECT_EQ(ReadFile("ZOK.LCK"), "");
  EXPECT_TRUE(LockableElsewhere(PathOf("ZOK.LCK"), 0, 1)) << "the lock outlived the run";
}

// Two nightly events started together on one BBS: without the lock some users got two
// messages. Now one run does the work, the other finds nothing left to do.
TEST_F(RunSafetyTest, TwoRunsStartedTogetherSendEveryMessageOnce) {
  WriteBoard(400);
  RunResult first, second;
  // Processes of their own: a run inside the test process owns its platform and its
  // current directory.
  std::thread other([&] { second = RunZokVia("env"); });
  first = RunZokVia("env");
  other.join();
  EXPECT_EQ(first.exitCode, 0) << first.console;
  EXPECT_EQ(second.exitCode, 0) << second.console;
  std::map<std::string, int> perUser;
  for (const StoredMessage& message : ReadMessages("H007" + dir_ + "/")) ++perUser[message.to];
  EXPECT_EQ(perUser.size(), users_);
  for (const auto& [name, count] : perUser) EXPECT_EQ(count, 1) << name;
  ExpectRunDone();
}

// --- The run's memory and the screens ---------------------------------------------------

// What the run must write at its end and cannot is found out before the pass: the run
// stops with the DOS code and says on standard error which file and why; no user is
// changed, no message sent, no screen touched. A screen that can never be made stops
// at once, without the minute of waiting meant for a node holding it.
TEST_F(RunSafetyTest, WhatCannotBeWrittenAtTheEndStopsTheRunBeforeThePass) {
  const struct {
    const char* what;
    std::string statscrn, sublist;
    std::string directoryAt;     // made a directory
    std::string faultDirectory;  // refuses new files (a read-only file system)
    std::string line, reason;
  } kCases[] = {
      {"zok.dat a directory", "STATS", "subs.txt", "zok.dat", "", " I/O error 5 writing zok.dat",
       "zok.dat: cannot be written: it is a directory"},
      {"list directory read-only", "STATS", "lists\\subs.txt", "", "lists",
       " I/O error 5 writing lists\\subs.txt",
       "I/O error 5 writing " + PathOf("lists/subs.txt") + ": access denied"},
      {"screen a directory", "STATS", "subs.txt", "STATS.AVT", "", " I/O error 5 writing STATS.AVT",
       "STATS.AVT: cannot be written: it is a directory"},
      {"screen directory read-only", "screens\\STATS", "subs.txt", "", "screens",
       " I/O error 5 writing screens\\STATS.AVT",
       "I/O error 5 writing " + PathOf("screens/STATS.AVT") + ": access denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteBoard(2, c.statscrn, c.sublist);
    if (!c.directoryAt.empty()) {
      fs::remove(PathOf(c.directoryAt));
      fs::create_directories(PathOf(c.directoryAt));
    }
    const Snapshot before = Files();
    FaultPlatform platform;
    platform.faultDirectory = c.faultDirectory;
    platform.createError = kAccessDenied;
    const RunResult result = RunZokHere(platform);
    EXPECT_EQ(result.exitCode, 5) << result.console;
    EXPECT_TRUE(Has(result, kMark + c.line + "\n")) << result.console;
    EXPECT_TRUE(Has(result, c.reason + "\n")) << result.console;
    EXPECT_EQ(platform.sleptMs, 0);
    ExpectUnchanged(before);
  }
}

// A screen that fails on a full disk used to keep zok.dat and the list from being
// written, and every later run sent the same messages again. The run's memory is
// written first; the screen's failure still ends the run with its code, and callers
// keep last night's screen.
TEST_F(RunSafetyTest, AFailingScreenDoesNotKeepTheRunsMemoryFromBeingWritten) {
  WriteBoard(2, "screens\\STATS");
  FaultPlatform platform;
  platform.faultDirectory = "screens";
  platform.writeError = kDiskFull;
  RunResult result = RunZokHere(platform);
  EXPECT_EQ(result.exitCode, 101) << result.console;
  EXPECT_TRUE(Has(result, kMark + " I/O error 101 writing screens\\STATS.ASC\n")) << result.console;
  ExpectRunDone();
  for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
    EXPECT_EQ(ReadFile(std::string("screens/STATS") + extension), kOldScreen) << extension;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("screens")), fs::directory_iterator()), 3);

  // The next run (the same day, even) repeats nothing.
  RunPlatform again;
  result = RunZokHere(again);
  EXPECT_EQ(result.exitCode, 0) << result.console;
  ExpectRunDone();
  EXPECT_NE(ReadFile("screens/STATS.ASC"), kOldScreen);
}

// A run that stops during the pass used to leave all three screens empty; now callers
// keep last night's, and no new file is left beside them.
TEST_F(RunSafetyTest, ARunStoppedDuringThePassLeavesThePreviousScreens) {
  WriteBoard();
  // A damaged base (not a creation cut short): the first message fails.
  WriteFile("MSGINFO.BBS", std::string(405, '\1'));
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1) << result.console;
  EXPECT_TRUE(Has(result, kMark + " Error opening message base\n")) << result.console;
  for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
    EXPECT_EQ(ReadFile(std::string("STATS") + extension), kOldScreen) << extension;
  }
  for (const auto& [name, bytes] : Files()) EXPECT_FALSE(name.ends_with(".TMP")) << name;
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-06\r\n");
}

// A node showing a screen may refuse its replacement for a while: that is waited out,
// half a second at a time, and the run ends as usual.
TEST_F(RunSafetyTest, AScreenHeldByANodeIsWaitedFor) {
  WriteBoard();
  FaultPlatform platform;
  platform.heldFile = "STATS.ANS";
  platform.heldRenames = 4;
  const RunResult result = RunZokHere(platform);
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(platform.sleptMs, 2000);
  ExpectRunDone();
  for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
    EXPECT_NE(ReadFile(std::string("STATS") + extension), kOldScreen) << extension;
  }
  EXPECT_EQ(ReadFile("STATS.ANS").substr(0, 4), "\x1b[0;");
}

// --- Reads that fail ---------------------------------------------------------------------

// A read error used to pass for the end of the file. For zok.cfg, the list and the
// templates the run now stops with the error number before anything changes; for
// zok.dat the date is taken as today, so nobody is greeted twice, and the sysop is
// told on standard error and in the log.
TEST_F(RunSafetyTest, ReadErrorsAreErrors) {
  const struct {
    const char* file;
    int exitCode;
    const char* line;
  } kCases[] = {
      {"zok.cfg", 30, " I/O error 30 reading zok.cfg"},
      {"subs.txt", 30, " I/O error 30 reading subs.txt"},
      {"calls.txt", 30, " I/O error 30 reading calls.txt"},
      {"hello.txt", 30, " I/O error 30 reading hello.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteBoard();
    WriteFile("zok.cfg", ReadFile("zok.cfg") + "hellosubject Hi\r\nhellotext hello.txt\r\n");
    WriteFile("hello.txt", "Welcome, $firstname.\r\n");
    const Snapshot before = Files();
    FaultPlatform platform;
    platform.unreadable = c.file;
    const RunResult result = RunZokHere(platform);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.console;
    EXPECT_TRUE(Has(result, kMark + c.line + "\n")) << result.console;
    ExpectUnchanged(before);
  }
}

TEST_F(RunSafetyTest, AnUnreadableLastRunDateIsTakenAsToday) {
  WriteBoard();
  WriteFile("zok.cfg", ReadFile("zok.cfg") + "hellosubject Hi\r\nhellotext hello.txt\r\n");
  WriteFile("hello.txt", "Welcome, $firstname.\r\n");
  FaultPlatform platform;
  platform.unreadable = "zok.dat";
  const RunResult result = RunZokHere(platform);
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_TRUE(Has(result, "zok.dat: cannot be read: read fault (input/output error) (error 30); the last run is "
                          "taken as today, so no new user is greeted\n"))
      << result.console;
  EXPECT_FALSE(Has(result, "last run on")) << result.console;
  EXPECT_NE(ReadFile("RA.LOG").find("  Error 30 reading zok.dat; last run taken as today\r\n"),
            std::string::npos);
  // Everyone joined long ago: an empty date would have greeted all of them.
  ExpectRunDone();
  for (const StoredMessage& message : ReadMessages("H007" + dir_ + "/")) EXPECT_NE(message.subject, "Hi");
}

}  // namespace
}  // namespace zok::testing
