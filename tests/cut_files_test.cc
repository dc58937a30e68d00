// Whole-program runs over files cut short: USERS.BBS and every file of a Hudson and of a
// JAM base that already holds messages, each cut at every length that can matter. A
// run must either end clean (exit code 0) or stop with its reason on the console; it
// must never crash, never write beyond the end of a file, which would leave a hole
// another node reads as records, and never leave a file open.
//
// The runs go on inside the test process, which keeps thousands of them to a few
// seconds and lets the platform seam watch every write.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

struct CutFile {
  const char* name;
  std::size_t recordSize;  // lengths around each multiple are always tried
};

class CutFilesTest : public BbsFixture, public ::testing::WithParamInterface<Base> {
 protected:
  // A board whose base holds the messages of two earlier raises, and a third caller
  // whom the run raises and writes to.
  void SetUp() override {
    BbsFixture::SetUp();
    const std::string area = UseBase(GetParam());
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" + area +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname,\r\nyou now have level $tolevel.\r\n");
    WriteUsers({{.name = "Ann Early", .calls = 250}, {.name = "Bob Early", .calls = 300}});
    RunPlatform platform;
    ASSERT_EQ(RunZokHere(platform).exitCode, 0) << platform.console;

    const UserRecord third = MakeRecord({.name = "Cy Caller", .calls = 250});
    WriteFile("USERS.BBS",
              ReadFile("USERS.BBS") + std::string(third.bytes.begin(), third.bytes.end()));
    // Without zok.dat every run is the board's first; it decides only greetings.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file() || entry.path().filename() == "zok.dat") continue;
      image_[std::filesystem::relative(entry.path(), dir_).string()] =
          ReadBytes(entry.path().string());
    }
  }

  // Runs ZOK on the board with `name` cut to `length` bytes; answers what went wrong,
  // or nothing.
  std::string RunCut(const std::string& name, std::size_t length) {
    // Every file of the last run goes, and the board's come back as fresh files: the
    // file system pushes a file that was truncated or renamed over to disk at once,
    // which would cost milliseconds a run. The directories stay, for the same reason.
    std::vector<std::filesystem::path> last;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) last.push_back(entry.path());
    }
    for (const auto& path : last) std::filesystem::remove(path);
    for (const auto& [file, bytes] : image_) {
      WriteFile(file, file == name ? bytes.substr(0, length) : bytes);
    }
    RunPlatform platform;
    const RunResult result = RunZokHere(platform);
    std::string fault;
    if (!platform.writesPastEnd.empty()) fault = "wrote past the end: " + platform.writesPastEnd[0];
    if (platform.openFiles() != 0) {
      fault = "left " + std::to_string(platform.openFiles()) + " files open";
    }
    if (result.exitCode != 0 && !EndsWithAStop(result.output)) {
      fault = "stopped with " + std::to_string(result.exitCode) + " and no reason";
    }
    if (fault.empty()) return fault;
    return name + " cut to " + std::to_string(length) + ": " + fault + "\n" + result.console;
  }

  // The last line of the console is a status line that tells why the run stopped.
  static bool EndsWithAStop(const std::string& console) {
    const std::size_t end = console.find_last_not_of('\n');
    if (end == std::string::npos) return false;
    const std::size_t begin = console.rfind('\n', end);
    const std::string line = console.substr(begin == std::string::npos ? 0 : begin + 1);
    return line.starts_with(kMark + " ") && line.size() > kMark.size() + 1;
  }

  // Every length below the file's size where `step` divides it, and the lengths one
  // either side of every record boundary.
  static std::vector<std::size_t> Lengths(std::size_t size, std::size_t recordSize,
                                          std::size_t step) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length < size; ++length) {
      const std::size_t inRecord = length % recordSize;
      if (length % step == 0 || inRecord <= 1 || inRecord == recordSize - 1) {
        lengths.push_back(length);
      }
    }
    return lengths;
  }

  std::map<std::string, std::string> image_;  // every file of the board by its name
};

TEST_P(CutFilesTest, EveryCutEndsCleanOrWithAReason) {
  // The base files are short enough to cut at every length; the user records are
  // long, and every length inside one would read the same.
  std::vector<CutFile> files = {{"USERS.BBS", users_bbs::kRecordSize}};
  if (GetParam() == Base::kHudson) {
    files.insert(files.end(), {{"MSGINFO.BBS", 406},
                               {"MSGHDR.BBS", 187},
                               {"MSGIDX.BBS", 3},
                               {"MSGTOIDX.BBS", 36},
                               {"MSGTXT.BBS", 256}});
  } else {
    files.insert(files.end(),
                 {{"jam/notes.JHR", 1024}, {"jam/notes.JDT", 1}, {"jam/notes.JDX", 8}});
  }
  std::vector<std::string> faults;
  int runs = 0;
  for (const CutFile& file : files) {
    ASSERT_TRUE(image_.contains(file.name)) << file.name;
    const std::size_t step = file.recordSize == users_bbs::kRecordSize ? 11 : 1;
    for (const std::size_t length : Lengths(image_[file.name].size(), file.recordSize, step)) {
      ++runs;
      if (std::string fault = RunCut(file.name, length); !fault.empty()) {
        faults.push_back(fault);
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " runs went wrong; the first:\n"
                              << faults.front();
}

INSTANTIATE_TEST_SUITE_P(Bases, CutFilesTest, ::testing::Values(Base::kHudson, Base::kJam),
                         [](const auto& test) {
                           return test.param == Base::kHudson ? "Hudson" : "Jam";
                         });

}  // namespace
}  // namespace zok::testing
