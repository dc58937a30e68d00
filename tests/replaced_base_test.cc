// Whole-program tests of a message base whose files another program replaces while the
// run posts (a packer writes the packed base under new names and renames them over the
// old ones). The run opens the base afresh and goes on, however often a passing packer
// does it within one message; a file system that keeps replacing the files stops the
// run with its error after the base lock's wait, never loops for ever, and the next run
// ends as one uninterrupted run would.

#include <filesystem>
#include <map>
#include <regex>

#include "bbs_fixture.h"
#include "message_reader.h"

namespace zok::testing {
namespace {

// Replaces every file of the base, each by a copy of itself under its own name, when
// the run takes the base lock for the `first`-th time and for each of the `times - 1`
// lock calls after it.
class ReplacingPlatform : public RunPlatform {
 public:
  ReplacingPlatform(std::string baseDir, std::string lockFile, int first, int times)
      : baseDir_(std::move(baseDir)),
        lockFile_(std::move(lockFile)),
        first_(first),
        times_(times) {}

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = UpperFileName(path);
    return code;
  }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    if (names_[fd] == lockFile_ && ++locks_ >= first_ && locks_ < first_ + times_) {
      ReplaceBaseFiles();
      ++replaced;
    }
    return RunPlatform::LockRange(fd, start, length);
  }

  int replaced = 0;

 private:
  void ReplaceBaseFiles() const {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(baseDir_)) {
      const std::string name = UpperFileName(entry.path().string());
      const bool base = name.starts_with("MSG") || name.starts_with("NOTES.");
      if (!entry.is_regular_file() || !base) continue;
      const fs::path copy = entry.path().string() + ".new";
      fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
      fs::rename(copy, entry.path());
    }
  }

  std::string baseDir_;
  std::string lockFile_;
  int first_;
  int times_;
  int locks_ = 0;
  std::map<int, std::string> names_;
};

class ReplacedBaseTest : public BbsFixture, public ::testing::WithParamInterface<Base> {
 protected:
  void WriteBoard() {
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" +
                             UseBase(GetParam()) +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel after $calls calls.\r\n");
    WriteFile("zok.dat", "94-03-01\r\n");
    WriteUsers({{.name = "Caller Zero", .calls = 250},
                {.name = "Caller One", .calls = 250},
                {.name = "Caller Two", .calls = 250}});
  }
  std::string BaseDir() const { return GetParam() == Base::kHudson ? dir_ : dir_ + "/jam"; }
  std::string LockFile() const { return GetParam() == Base::kHudson ? "MSGINFO.BBS" : "NOTES.JHR"; }

  // The board with every MSGID serial blanked out and without the log.
  std::map<std::string, std::string> Board() const {
    static const std::regex serial("(MSGID: 2:250/10 )[0-9A-F]{8}");
    std::map<std::string, std::string> files = Files();
    files.erase("RA.LOG");
    for (auto& [name, bytes] : files) bytes = std::regex_replace(bytes, serial, "$1########");
    return files;
  }

  // The board after one run that nothing disturbs.
  std::map<std::string, std::string> Reference() {
    const std::map<std::string, std::string> start = Files();
    RunPlatform plain;
    EXPECT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
    std::map<std::string, std::string> reference = Board();
    RestoreFiles(start);
    return reference;
  }
};

TEST_P(ReplacedBaseTest, APackerReplacingTheFilesTwiceInOneMessageDoesNotStopTheRun) {
  WriteBoard();
  const std::map<std::string, std::string> reference = Reference();
  // The second message meets replaced files, and again after opening them afresh.
  ReplacingPlatform platform(BaseDir(), LockFile(), 2, 2);
  const RunResult result = RunZokHere(platform);
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(platform.replaced, 2);
  EXPECT_EQ(Board(), reference);
}

TEST_P(ReplacedBaseTest, FilesReplacedForEverStopTheRunAfterTheLocksWait) {
  WriteBoard();
  const std::map<std::string, std::string> reference = Reference();
  // Far beyond any bound: a run that reopens without one gets through in the end and
  // fails the test, instead of looping for ever.
  constexpr int kForEver = 1000;
  ReplacingPlatform platform(BaseDir(), LockFile(), 2, kForEver);
  const RunResult result = RunZokHere(platform);
  ASSERT_EQ(result.exitCode, 1) << result.console;
  EXPECT_LT(platform.replaced, kForEver);
  EXPECT_NE(result.output.find("\xE2\x96\xA0 Error writing message to user (code 5200)\n"),
            std::string::npos)
      << result.console;
  // Waited as long as a held base lock is, and no longer.
  EXPECT_LE(platform.sleptMs, 15000);
  EXPECT_GE(platform.sleptMs, 10000);

  RunPlatform next;
  const RunResult rerun = RunZokHere(next);
  ASSERT_EQ(rerun.exitCode, 0) << rerun.console;
  EXPECT_EQ(Board(), reference);
}

INSTANTIATE_TEST_SUITE_P(Bases, ReplacedBaseTest, ::testing::Values(Base::kHudson, Base::kJam),
                         [](const auto& base) {
                           return std::string(base.param == Base::kHudson ? "Hudson" : "Jam");
                         });

}  // namespace
}  // namespace zok::testing
