// Whole-program tests of faults from outside: a full disk, files that cannot be opened,
// writes interrupted by a signal, directories where files should be, a message base
// locked by another process and damaged message bases. Each must end the run with its
// console line and exit code, never with a crash, and never leave a user record half
// written.
//
// The tests run as root, which file permissions refuse nothing, so access faults come
// from a preloaded library that refuses the open of one file (tests/shim/deny_open.c),
// interrupted writes from one that makes writes to one file answer EINTR
// (tests/shim/interrupt_write.c), and a full disk from a file-size limit on the run. The
// run that waits out a foreign lock goes on inside this process, whose platform counts
// the pauses instead of waiting them.

#include <filesystem>
#include <map>
#include <optional>

#include "bbs_fixture.h"
#include "foreign_lock.h"

namespace zok::testing {
namespace {

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

class FaultInjectionTest : public BbsFixture {
 protected:
  // A board whose users with 250 calls go from level 10 to `toLevel` by the calls rule,
  // each with a message of the template `text` into `base`.
  void WriteBoard(Base base, const std::vector<TestUser>& users, std::uint16_t toLevel = 20,
                  const std::string& text = "Dear $firstname, level $tolevel.\r\n") {
    const std::string area = UseBase(base);
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" + area +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 " +
                             std::to_string(toLevel) + "\r\n");
    WriteFile("calls.txt", text);
    WriteUsers(users);
    users_ = users;
    toLevel_ = toLevel;
  }

  // The record of user n as the run writes it when it raises that user.
  std::string Raised(std::size_t n) const {
    UserRecord record = MakeRecord(users_[n]);
    record.set_security(toLevel_);
    return std::string(record.bytes.begin(), record.bytes.end());
  }
  std::string Original(std::size_t n) const {
    const UserRecord record = MakeRecord(users_[n]);
    return std::string(record.bytes.begin(), record.bytes.end());
  }
  std::string OnDisk(std::size_t n) const {
    const std::string bytes = ReadFile("USERS.BBS");
    return bytes.substr(n * users_bbs::kRecordSize, users_bbs::kRecordSize);
  }

  // Every record is whole: its bytes as written by the test or as the run raises it.
  void ExpectNoTornRecord() const {
    ASSERT_EQ(ReadFile("USERS.BBS").size(), users_.size() * users_bbs::kRecordSize);
    for (std::size_t n = 0; n < users_.size(); ++n) {
      const std::string record = OnDisk(n);
      EXPECT_TRUE(record == Original(n) || record == Raised(n))
          << "record " << n << " is torn: security " << ReadUser(n).security();
    }
  }

  static void ExpectStop(const RunResult& result, const std::string& line, int exitCode) {
    EXPECT_EQ(result.exitCode, exitCode) << result.console;
    EXPECT_NE(result.console.find(kMark + line + "\n"), std::string::npos) << result.console;
  }

  // The launcher that makes opens of `name` fail with `error` ("w": opens for writing
  // only).
  static std::string Deny(const std::string& name, int error, bool writingOnly = false) {
    return std::string("env LD_PRELOAD=") + DENY_OPEN_SHIM + " ZOK_TEST_DENY_OPEN='" + name + ":" +
           std::to_string(error) + (writingOnly ? ":w" : "") + "'";
  }

  // Every file under the scratch directory with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) files[entry.path().string()] = ReadBytes(entry.path());
    }
    return files;
  }

  std::vector<TestUser> users_;
  std::uint16_t toLevel_ = 20;
};

std::vector<TestUser> Callers(int count) {
  std::vector<TestUser> users;
  for (int i = 0; i < count; ++i) {
    users.push_back({.name = "Caller " + std::to_string(i), .calls = 250});
  }
  return users;
}

// --- A full disk -------------------------------------------------------------------------

class FullDiskTest : public FaultInjectionTest, public ::testing::WithParamInterface<Base> {};

TEST_P(FullDiskTest, MessageBaseFillsUpAfterTheLevelIsWritten) {
  // Texts of about 2000 characters: the base's text file passes 7000 bytes during the
  // fourth message, while USERS.BBS (6096 bytes) and the log stay below the limit.
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "Dear $firstname, you now have level $tolevel. " + std::string(14, 'x') + "\r\n";
  WriteBoard(GetParam(), Callers(6), 20, text);

  const RunResult result = RunZokVia("prlimit --fsize=7000");
  if (GetParam() == Base::kHudson) {
    ExpectStop(result, " Error writing message to user (code 101)", 1);
    EXPECT_NE(ReadFile("RA.LOG").find("  Error writing message to user (code 101)\r\n"),
              std::string::npos);
  } else {
    // The journal entry of a message is a little larger than the message in ".JDT": the
    // journal reaches the limit first, before the level of its user is written.
    ExpectStop(result, " I/O error 101 writing zok.jnl", 101);
  }
  EXPECT_FALSE(Exists("zok.dat"));

  // The users before the failing message (and, with Hudson, its own user) are raised,
  // the rest not.
  std::size_t raised = 0;
  while (raised < users_.size() && OnDisk(raised) == Raised(raised)) ++raised;
  EXPECT_GE(raised, 2u);
  EXPECT_LT(raised, users_.size());
  for (std::size_t n = raised; n < users_.size(); ++n) EXPECT_EQ(OnDisk(n), Original(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Bases, FullDiskTest, ::testing::Values(Base::kHudson, Base::kJam),
                         [](const auto& test) {
                           return test.param == Base::kHudson ? "Hudson" : "Jam";
                         });

TEST_F(FaultInjectionTest, UserRecordCutByAFullDiskIsTheOldOrTheNewRecord) {
  // Level 10 to 300 changes both bytes of the security word (offsets 450 and 451): a
  // limit between them would leave level 44 (0x002C) behind if the write were cut.
  for (const int limitInRecord : {451, 300, 1000}) {
    SCOPED_TRACE(limitInRecord);
    WriteBoard(Base::kHudson,
               {{.name = "Quiet Una", .calls = 5},
                {.name = "Caller Joe", .calls = 250},
                {.name = "Quiet Two", .calls = 5}},
               300);
    const RunResult result =
        RunZokVia("prlimit --fsize=" +
                  std::to_string(users_bbs::kRecordSize + static_cast<std::size_t>(limitInRecord)));
    ExpectStop(result, " I/O error 101 writing .\\USERS.BBS", 101);
    ExpectNoTornRecord();
    // The log ends with why the run stopped, and says nothing else of an error.
    const std::string log = ReadFile("RA.LOG");
    const std::string stopped = "  I/O error 101 writing .\\USERS.BBS; ZOK stopped\r\n";
    EXPECT_TRUE(log.ends_with(stopped)) << log;
    for (std::size_t at = log.find("rror"); at != std::string::npos;
         at = log.find("rror", at + 1)) {
      EXPECT_EQ(log.compare(at - 7, stopped.size(), stopped), 0) << log;
    }
    EXPECT_FALSE(Exists("MSGINFO.BBS"));
  }
}

// --- Files that cannot be opened ---------------------------------------------------------

TEST_F(FaultInjectionTest, RefusedOpensStopWithTheirLines) {
  const struct {
    Base base;
    const char* name;
    int error;
    bool writingOnly;
    const char* line;
    int exitCode;
    bool levelWritten;  // the refusal comes after the first level change
    bool logged;
  } cases[] = {
      {Base::kHudson, "USERS.BBS", EROFS, true, " Error opening USERS.BBS -  error 5", 1, false,
       false},
      {Base::kHudson, "USERS.BBS", EACCES, false, " Error opening USERS.BBS -  error 5", 1, false,
       false},
      {Base::kHudson, "MSGINFO.BBS", EACCES, false, " Error opening message base", 1, true, true},
      {Base::kJam, "notes.JHR", EROFS, true, " Error opening message base", 1, true, true},
      {Base::kJam, "notes.JDX", EACCES, false, " Error opening message base", 1, true, true},
      // Templates are read whole before the pass.
      {Base::kHudson, "calls.txt", EACCES, false, " I/O error 5 reading calls.txt", 5, false,
       false},
      // zok.dat is replaced by a new file renamed over it: the new file is refused, which
      // the run finds out before the pass.
      {Base::kHudson, "ZOK*.TMP", EROFS, true, " I/O error 5 writing zok.dat", 5, false, false},
      {Base::kHudson, "RA.LOG", EACCES, false, " I/O error 5 opening RA.LOG", 5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFiles({});
    WriteBoard(c.base, {{.name = "Caller Joe", .calls = 250}});
    WriteFile("zok.dat", "94-03-06\r\n");
    const RunResult result = RunZokVia(Deny(c.name, c.error, c.writingOnly));
    ExpectStop(result, c.line, c.exitCode);
    EXPECT_EQ(OnDisk(0), c.levelWritten ? Raised(0) : Original(0));
    EXPECT_EQ(ReadFile("zok.dat"), "94-03-06\r\n");
    const std::string log = Exists("RA.LOG") ? ReadFile("RA.LOG") : "";
    EXPECT_EQ(log.find(std::string(c.line).substr(1) + "\r\n") != std::string::npos, c.logged)
        << log;
  }
}

// --- Writes interrupted by a signal -------------------------------------------------------

// A signal arriving before a write placed anything makes it answer EINTR; the write is
// made again and the run ends as if nothing had happened, every file byte for byte.
TEST_F(FaultInjectionTest, WritesInterruptedBySignalsAreMadeAgain) {
  const struct {
    Base base;
    const char* name;
  } cases[] = {
      {Base::kHudson, "USERS.BBS"},   {Base::kHudson, "RA.LOG"}, {Base::kHudson, "MSGHDR.BBS"},
      {Base::kHudson, "MSGINFO.BBS"}, {Base::kJam, "notes.JHR"}, {Base::kJam, "notes.JDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFiles({});
    WriteBoard(c.base, Callers(2));
    const std::map<std::string, std::string> board = Files();
    RunResult result = RunZok();
    ASSERT_EQ(result.exitCode, 0) << result.console;
    const std::map<std::string, std::string> expected = Files();

    // The same board again, this time with writes interrupted.
    std::filesystem::remove_all(dir_);
    for (const auto& [path, bytes] : board) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      WriteBytes(path, bytes);
    }
    result = RunZokVia(std::string("env LD_PRELOAD=") + INTERRUPT_WRITE_SHIM +
                       " ZOK_TEST_INTERRUPT_WRITE=" + c.name + ":2");
    EXPECT_EQ(result.exitCode, 0) << result.console;
    const std::string note = std::string("interrupted a write to ") + c.name + "\n";
    EXPECT_NE(result.console.find(note + note), std::string::npos) << result.console;
    EXPECT_EQ(OnDisk(1), Raised(1));
    const std::map<std::string, std::string> after = Files();
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
      EXPECT_TRUE(after.contains(path) && after.at(path) == bytes) << path << " differs";
    }
  }
}

// --- Directories where files should be ----------------------------------------------------

TEST_F(FaultInjectionTest, DirectoryInPlaceOfAFile) {
  const struct {
    const char* name;
    const char* line;
    int exitCode;
    bool levelWritten;
  } cases[] = {
      {"USERS.BBS", " Error opening USERS.BBS -  error 5", 1, false},
      {"calls.txt", " Message text file calls.txt not found. ZOK aborted.", 1, false},
      {"MSGINFO.BBS", " Error opening message base", 1, true},
      {"RA.LOG", " I/O error 5 opening RA.LOG", 5, false},
      // zok.dat cannot be read, which is no error; that it could not be written at the
      // end is found out before the pass.
      {"zok.dat", " I/O error 5 writing zok.dat", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFiles({});
    WriteBoard(Base::kHudson, {{.name = "Caller Joe", .calls = 250}});
    std::filesystem::remove(PathOf(c.name));
    std::filesystem::create_directories(PathOf(c.name));
    const RunResult result = RunZok();
    ExpectStop(result, c.line, c.exitCode);
    if (c.name != std::string("USERS.BBS")) {
      EXPECT_EQ(OnDisk(0), c.levelWritten ? Raised(0) : Original(0));
    }
  }
}

// --- A message base locked by another process ---------------------------------------------

TEST_F(FaultInjectionTest, HudsonBaseLockedThroughoutTheRetriesStopsWithCodeFive) {
  WriteBoard(Base::kHudson, {{.name = "Caller Joe", .calls = 250}});
  // An existing base: 406 bytes of MSGINFO.BBS (lowest number 1, nothing else) and four
  // empty files.
  std::string info(406, '\0');
  info[0] = 1;
  WriteFile("MSGINFO.BBS", info);
  for (const char* name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
    WriteFile(name, "");
  }

  // Another node holds byte 406 of MSGINFO.BBS with a classic record lock, as a DOS
  // emulator's writer would, until told to let go.
  std::optional<ForeignLock> holder(std::in_place, PathOf("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(holder->held());

  // The run goes on inside this process, where its pauses are counted, not waited.
  RunPlatform platform;
  const RunResult result = RunZokHere(platform);
  holder.reset();

  ExpectStop(result, " Error writing message to user (code 5)", 1);
  EXPECT_EQ(platform.sleptMs, 15000);
  EXPECT_EQ(OnDisk(0), Raised(0));
  EXPECT_NE(ReadFile("RA.LOG").find("  Error writing message to user (code 5)\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile("MSGINFO.BBS"), info);
  EXPECT_EQ(ReadFile("MSGHDR.BBS"), "");
  EXPECT_EQ(ReadFile("MSGTXT.BBS"), "");
}

// --- Damaged message bases -----------------------------------------------------------------

TEST_F(FaultInjectionTest, DamagedHudsonBaseIsNotOpened) {
  const struct {
    const char* what;
    std::size_t infoSize, headers, indexes, toIndexes;
    bool headerFile;
  } cases[] = {
      {"no MSGHDR.BBS", 406, 0, 0, 0, false},
      {"MSGINFO.BBS of 405 bytes", 405, 0, 0, 0, true},
      {"10 headers, 9 index entries", 406, 10, 9, 10, true},
      {"10 headers, 11 to-index entries", 406, 10, 10, 11, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(Base::kHudson, {{.name = "Caller Joe", .calls = 250}});
    // Counters up to message 1000: a base written to, never one whose creation was cut
    // short; records it counts that agree with nothing, never zeros an unfinished append
    // left.
    std::string info(c.infoSize, '\0');
    info[0] = 1;
    info[2] = '\xE8';
    info[3] = 3;
    WriteFile("MSGINFO.BBS", info);
    if (c.headerFile) WriteFile("MSGHDR.BBS", std::string(c.headers * 187, '\1'));
    WriteFile("MSGIDX.BBS", std::string(c.indexes * 3, '\2'));
    WriteFile("MSGTOIDX.BBS", std::string(c.toIndexes * 36, '\3'));
    WriteFile("MSGTXT.BBS", "");
    const RunResult result = RunZok();
    ExpectStop(result, " Error opening message base", 1);
    EXPECT_NE(ReadFile("RA.LOG").find("  Error opening message base\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile("MSGINFO.BBS"), info);
    EXPECT_EQ(Exists("MSGHDR.BBS"), c.headerFile);
  }
}

TEST_F(FaultInjectionTest, JamHeaderFileShorterThanItsInfoBlockIsNotOpened) {
  for (const std::size_t size : {0u, 4u, 1023u}) {
    SCOPED_TRACE(size);
    RestoreFiles({});
    WriteBoard(Base::kJam, {{.name = "Caller Joe", .calls = 250}});
    const std::string header = std::string("JAM\0", 4) + std::string(1020, '\0');
    WriteFile("jam/notes.JHR", header.substr(0, size));
    const RunResult result = RunZok();
    ExpectStop(result, " Error opening message base", 1);
    EXPECT_EQ(ReadFile("jam/notes.JHR"), header.substr(0, size));
    EXPECT_EQ(ReadFile("jam/notes.JDT"), "");
  }
}

}  // namespace
}  // namespace zok::testing
