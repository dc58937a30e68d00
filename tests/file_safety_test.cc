// Whole-program tests of what surrounds a run and must never harm a file: standard
// descriptors a launcher closed, FIFOs and devices where files should be, a file-size
// limit while zok.dat is replaced, and a subscription list kept behind a symbolic link.
// Every test compares every file of the scratch BBS afterwards.

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

namespace fs = std::filesystem;

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

// A run that hangs fails the test instead of the test run.
const std::string kTimeout = "timeout 20";

class FileSafetyTest : public BbsFixture {
 protected:
  // One caller whom the calls rule raises from 10 to 20 with a message, one quiet user
  // who joined years ago, zok.dat from the day before, the log in RA.LOG.
  void WriteBoard(const std::string& extra = "") const {
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog RA.LOG\r\nreport\r\nmsgtype H\r\nmsgboard 7\r\n"
              "address 2:250/10\r\ncallssubject Calls\r\ncallstext calls.txt\r\n"
              "calls 10 200 20\r\nhellosubject Welcome\r\nhellotext hello.txt\r\n" +
                  extra);
    WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
    WriteFile("hello.txt", "Hello $name\r\n");
    WriteFile("zok.dat", "94-03-06\r\n");
    WriteUsers({{.name = "Caller Joe", .calls = 250}, {.name = "Old Timer", .calls = 3}});
  }

  void ClearDirectory() const {
    RestoreFiles({});
  }

  // Every entry below the directory: a regular file by its bytes, anything else by
  // what it is (a link by its target), so a FIFO replaced by a file shows.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().lexically_relative(dir_).string();
      if (entry.is_symlink()) {
        files[name] = "link to " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_fifo()) {
        files[name] = "fifo";
      } else if (entry.is_regular_file()) {
        files[name] = ReadFile(name);
      } else if (entry.is_directory()) {
        files[name] = "directory";
      }
    }
    return files;
  }

  void MakeFifo(const std::string& name) const {
    fs::remove(PathOf(name));
    ASSERT_EQ(::mkfifo(PathOf(name).c_str(), 0666), 0) << name;
  }
};

// A launcher that runs `setup` (a shell command such as "ulimit -f 0") in a shell
// between the clock shim's shell and the program, so that it holds for the program
// alone.
std::string WithinClock(const std::string& setup) {
  return "bash -c 'exec \"$0\" \"$1\" \"$2\" bash -c \"" + setup +
         "; exec \\\"\\$0\\\" \\\"\\$@\\\"\" \"${@:3}\"'";
}

// A launcher that closes the standard descriptors of `redirections` just before the
// program starts, the way some job launchers start it.
std::string Closing(const std::string& redirections) {
  return WithinClock("exec " + redirections);
}

TEST_F(FileSafetyTest, ClosedStandardDescriptorsNeverBecomeFilesOfTheRun) {
  WriteBoard();
  const RunResult reference = RunZok("/U");
  ASSERT_EQ(reference.exitCode, 0) << reference.console;
  const std::map<std::string, std::string> expected = Snapshot();
  ASSERT_EQ(ReadUser(0).security(), 20);
  ASSERT_TRUE(Exists("MSGINFO.BBS"));

  for (const char* redirections : {">&-", "<&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(redirections);
    ClearDirectory();
    WriteBoard();
    const RunResult result = RunZokVia(Closing(redirections), "/U");
    EXPECT_EQ(result.exitCode, 0) << result.console;
    EXPECT_EQ(Snapshot(), expected);
  }
}

// A file-size limit (or a full disk) while zok.dat is written used to leave it empty,
// and the next run greeted every user as new. zok.dat is replaced whole or not at all.
TEST_F(FileSafetyTest, ZokDatKeepsItsDateWhenItCannotBeRewritten) {
  // Log on standard output and no statistics screen: replacing zok.dat is the first
  // write of the run that makes a file grow.
  WriteFile("zok.cfg",
            "rapath .\\\r\nreport\r\nmsgtype H\r\nmsgboard 7\r\n"
            "hellosubject Welcome\r\nhellotext hello.txt\r\n");
  WriteFile("hello.txt", "Hello $name\r\n");
  WriteFile("zok.dat", "94-03-06\r\n");
  WriteUsers({{.name = "Old Timer", .firstDate = "05-17-89"}});
  const std::map<std::string, std::string> before = Snapshot();

  RunResult result = RunZokVia(WithinClock("ulimit -f 0"), "/U");
  EXPECT_EQ(result.exitCode, 101) << result.console;
  EXPECT_NE(result.console.find(kMark + " I/O error 101 writing zok.dat\n"), std::string::npos)
      << result.console;
  std::map<std::string, std::string> expected = before;
  expected["ZOK.LCK"] = "";       // the run lock's file, made by the first run
  EXPECT_EQ(Snapshot(), expected);  // no leftover of the new file either

  result = RunZok("/U", "1994-03-08 09:00:00");
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_NE(result.console.find(kMark + " ZOK was last run on 94-03-06; Processing new users\n"),
            std::string::npos)
      << result.console;
  EXPECT_FALSE(Exists("MSGINFO.BBS")) << "a user who joined in 1989 was greeted";
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-08\r\n");
}

// A FIFO nobody writes to, or a device that never ends, where the run expects a file
// used to hang it for ever, in the template's case after a level was already written.
// Each is refused at once, the way a file that cannot be opened is.
TEST_F(FileSafetyTest, FifosAndDevicesAreRefusedWithoutWaiting) {
  enum class Kind { kFifo, kLinkToDevice, kDeviceInConfig };
  const struct {
    const char* what;
    Kind kind;
    const char* line;  // empty: the run goes on as without the file
    int exitCode;
  } cases[] = {
      {"zok.cfg", Kind::kFifo, " Configuration file (ZOK.CFG) not present", 1},
      {"zok.cfg", Kind::kLinkToDevice, " Configuration file (ZOK.CFG) not present", 1},
      {"USERS.BBS", Kind::kFifo, " Error opening USERS.BBS -  error 5", 1},
      {"USERS.BBS", Kind::kLinkToDevice, " Error opening USERS.BBS -  error 5", 1},
      {"calls.txt", Kind::kFifo, " Message text file calls.txt not found. ZOK aborted.", 1},
      {"calls.txt", Kind::kLinkToDevice, " Message text file calls.txt not found. ZOK aborted.",
       1},
      {"callstext", Kind::kDeviceInConfig,
       " Message text file /dev/zero not found. ZOK aborted.", 1},
      {"hello.txt", Kind::kFifo, " Message text file hello.txt not found. ZOK aborted.", 1},
      // A subscription list that cannot be read is no list: nothing is applied, and the
      // FIFO is left as it is, not replaced.
      {"subs.txt", Kind::kFifo, "", 0},
      {"subs.txt", Kind::kLinkToDevice, "", 0},
      {"sublist", Kind::kDeviceInConfig, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(static_cast<int>(c.kind)));
    ClearDirectory();
    if (c.kind == Kind::kDeviceInConfig) {
      WriteBoard(std::string(c.what) + " /dev/zero\r\nsubsubject S\r\nsubtext calls.txt\r\n");
    } else {
      WriteBoard("sublist subs.txt\r\nsubsubject S\r\nsubtext calls.txt\r\n");
      if (c.kind == Kind::kFifo) {
        MakeFifo(c.what);
      } else {
        fs::remove(PathOf(c.what));
        fs::create_symlink("/dev/zero", PathOf(c.what));
      }
    }
    const std::map<std::string, std::string> before = Snapshot();
    const RunResult result = RunZokVia(kTimeout, "/U");
    EXPECT_EQ(result.exitCode, c.exitCode) << result.console;
    if (c.exitCode != 0) {
      EXPECT_NE(result.console.find(kMark + c.line + "\n"), std::string::npos) << result.console;
      // No record changed, no message, zok.dat as it was; only the log has news (and
      // the run lock's empty file may be new).
      std::map<std::string, std::string> after = Snapshot();
      std::map<std::string, std::string> expected = before;
      after.erase("RA.LOG");
      expected.erase("RA.LOG");
      if (after.contains("ZOK.LCK")) {
        EXPECT_EQ(after.extract("ZOK.LCK").mapped(), "");
      }
      EXPECT_EQ(after, expected);
    } else {
      EXPECT_EQ(ReadUser(0).security(), 20);  // the rest of the run is done
      EXPECT_EQ(ReadFile("zok.dat"), "94-03-07\r\n");
      if (c.kind != Kind::kDeviceInConfig) {
        EXPECT_EQ(Snapshot().at(c.what), before.at(c.what)) << "the list was replaced";
      }
    }
  }
}

// The log alone may be a pipe or standard output (a sysop watching it), and opening a
// FIFO nobody reads must not hold the run up.
TEST_F(FileSafetyTest, LogMayBeAFifoOrStandardOutput) {
  WriteBoard();
  MakeFifo("RA.LOG");
  RunResult result = RunZokVia(kTimeout, "/U");
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_TRUE(fs::is_fifo(PathOf("RA.LOG")));

  ClearDirectory();
  WriteBoard();
  WriteFile("zok.cfg", ReadFile("zok.cfg") + "ralog /dev/stdout\r\n");
  result = RunZokVia(kTimeout, "/U");
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_NE(result.console.find("> 09:05:08  ZOK done.\r\n"), std::string::npos)
      << result.console;
}

// A subscription list kept elsewhere behind a chain of links: the file at the end of
// the chain is replaced, in its own directory, and every link stays a link.
TEST_F(FileSafetyTest, SubscriptionListBehindSymbolicLinksIsUpdatedWhereItLives) {
  WriteBoard("sublist subs.txt\r\nsubsubject S\r\nsubtext calls.txt\r\nsubsec 40\r\n");
  fs::create_directories(PathOf("lists/real"));
  WriteFile("lists/real/subs.txt", "Old Timer /S60 /M3\r\nFuture Fred /M6\r\n");
  fs::create_symlink("real/subs.txt", PathOf("lists/hop"));  // relative to its directory
  fs::create_symlink(PathOf("lists/hop"), PathOf("subs.txt"));

  const RunResult result = RunZok("/U");
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(ReadUser(1).security(), 60);
  const std::map<std::string, std::string> after = Snapshot();
  EXPECT_EQ(after.at("subs.txt"), "link to " + PathOf("lists/hop"));
  EXPECT_EQ(after.at("lists/hop"), "link to real/subs.txt");
  EXPECT_EQ(after.at("lists/real/subs.txt"), "FUTURE FRED /M6\r\n");
  // The new list was made in the target's directory and renamed there: nothing is left
  // beside it, nor anywhere else.
  EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("lists/real")), fs::directory_iterator()),
            1);
  for (const auto& [name, what] : after) {
    EXPECT_EQ(name.find(".TMP"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zok::testing
