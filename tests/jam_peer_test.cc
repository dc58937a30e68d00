// Whole-program tests of a JAM base that other programs write between two runs: a
// message the common JAM library deleted is a finished deletion, never damage; and a
// message of ours that a stopped run left half-written, with another writer's message
// built on it, is set right by the next run without touching the other writer's message.
// After each, the project's checker must find the base whole.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "message_reader.h"
#include "msgbase/base_check.h"
#include "msgbase/jam/jam_test_support.h"

namespace zok::testing {
namespace {

using jam_testing::At32;
using jam_testing::ForeignDelete;
using jam_testing::ForeignPost;

// A write of a chosen base file is about to be made: the files as they are then are
// what a kill at that moment leaves. The run itself goes on.
class KillPointPlatform : public RunPlatform {
 public:
  KillPointPlatform(std::string file, bool infoBlock, std::function<void()> snapshot)
      : file_(std::move(file)), infoBlock_(infoBlock), snapshot_(std::move(snapshot)) {}

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = UpperFileName(path);
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (!taken_ && names_[fd] == file_ && (offset == 0) == infoBlock_) {
      taken_ = true;
      snapshot_();
    }
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }
  bool taken() const { return taken_; }

 private:
  std::string file_;
  bool infoBlock_;  // the write at offset 0 (".JHR": the info block), or any other
  std::function<void()> snapshot_;
  std::map<int, std::string> names_;
  bool taken_ = false;
};

class JamPeerTest : public BbsFixture {
 protected:
  // One user with 250 calls, raised from 10 to 20 with a message into jam/notes.
  void WriteBoard() {
    RestoreFiles({});
    area_ = UseBase(Base::kJam);
    ResetUser("Calls");
  }
  // The user back at level 10 and no last run: the next run raises and tells again, under
  // `subject`, so that the checker can tell the messages of two runs apart.
  void ResetUser(const std::string& subject) {
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" + area_ +
                             "callssubject " + subject +
                             "\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
    WriteUsers({{.name = "Caller Joe", .calls = 250}});
    std::filesystem::remove(PathOf("zok.dat"));
  }
  void RunClean() {
    RunPlatform platform;
    const RunResult result = RunZokHere(platform);
    ASSERT_EQ(result.exitCode, 0) << result.console;
  }
  std::string BasePath() const { return PathOf("jam/notes"); }
  std::map<std::string, int> Recipients() const {
    std::map<std::string, int> count;
    for (const StoredMessage& m : ReadMessages("J" + BasePath())) ++count[m.to];
    return count;
  }
  void ExpectCheckerFindsTheBaseWhole() const {
    basecheck::Report report;
    std::vector<basecheck::Found> found;
    basecheck::CheckJam(BasePath(), &report, &found);
    EXPECT_TRUE(report.ok()) << report.Details();
  }

  std::string area_;  // the zok.cfg lines that name the base
};

// The common JAM library deletes by emptying the index record and marking the header
// deleted; header and text stay where they are. That is no unfinished append: the next
// run writes behind them and cuts nothing.
TEST_F(JamPeerTest, AMessageAnotherWriterDeletedIsAFinishedDeletion) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> deleted;  // of ours (1) and the other writer's (2)
  } cases[] = {
      {"the newest message", {2}},
      {"every message", {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBoard();
    RunClean();
    ForeignPost(BasePath(), "Cid", "Theirs", "theirs\r");
    for (const std::uint32_t number : c.deleted) ForeignDelete(BasePath(), number);
    const std::map<std::string, std::string> deletedBase = Files();
    ResetUser("Calls again");
    std::filesystem::remove(PathOf("RA.LOG"));

    RunClean();
    EXPECT_EQ(ReadFile("RA.LOG").find("repaired"), std::string::npos) << ReadFile("RA.LOG");
    // Every byte the other writer left stays; our message goes behind it, as number 3.
    for (const char* name : {"jam/notes.JHR", "jam/notes.JDT", "jam/notes.JDX"}) {
      const std::string now = ReadFile(name);
      const std::string& before = deletedBase.at(name);
      const std::size_t kept = std::string(name).ends_with("JHR") ? 1024 : 0;  // counters change
      ASSERT_GT(now.size(), before.size()) << name;
      EXPECT_EQ(now.substr(kept, before.size() - kept), before.substr(kept)) << name;
    }
    const std::vector<StoredMessage> messages = ReadMessages("J" + BasePath());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().number, 3);
    EXPECT_EQ(messages.size(), 3 - c.deleted.size());
    EXPECT_EQ(At32(ReadFile("jam/notes.JHR"), 12), messages.size());  // active messages
    ExpectCheckerFindsTheBaseWhole();
  }
}

// A run killed part-way through its message (or stopped by a power cut that showed its
// index record as zeros), then a writer that repairs nothing appends its own message
// behind what the run left. The next run finds ours by its journal and
// the base by what it shows: the other writer's message stays byte for byte, ours is
// there exactly once, the counters count what a reader finds, and the log says what was
// set right.
TEST_F(JamPeerTest, OurHalfAppendAnotherWriterBuiltOnIsSetRight) {
  const struct {
    const char* what;
    const char* file;  // killed before its write
    bool infoBlock;
    bool zeroIndex;  // and the power cut showed the index record appended as zeros
    // In the next run's log, "@" standing for where our header went; empty: the base
    // needs nothing.
    std::string repair;
  } cases[] = {
      {"text written, header not", "NOTES.JHR", false, false, ""},
      {"text and header written, index record not", "NOTES.JDX", false, false,
       "Message base repaired: message 2 at .JHR offset @, reached by no index record, "
       "marked deleted"},
      {"the message written, counters not", "NOTES.JHR", true, false,
       "Message base repaired: active messages set from 2 to 3"},
      {"the index record shown as zeros after a power cut", "NOTES.JHR", true, true,
       "Message base repaired: the index record of message 2, zeros, set to its header at "
       ".JHR offset @; active messages set from 2 to 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBoard();
    RunClean();
    std::string repair = c.repair;
    if (const std::size_t at = repair.find('@'); at != std::string::npos) {
      repair.replace(at, 1, std::to_string(ReadFile("jam/notes.JHR").size()));
    }
    // A day later: the message gets a serial of its own.
    ResetUser("Calls again");
    std::map<std::string, std::string> killed;
    KillPointPlatform platform(c.file, c.infoBlock, [&] { killed = Files(); });
    platform.now = ParseRunTime("1994-03-08 09:05:08");
    ASSERT_EQ(RunZokHere(platform).exitCode, 0);
    ASSERT_TRUE(platform.taken());
    if (c.zeroIndex) {
      std::string& jdx = killed.at("jam/notes.JDX");
      jdx.replace(jdx.size() - 8, 8, std::string(8, '\0'));
    }
    RestoreFiles(killed);
    ASSERT_TRUE(Exists("zok.jnl"));

    ForeignPost(BasePath(), "Cid", "Theirs", "theirs\r");
    const std::string jhr = ReadFile("jam/notes.JHR");
    const std::string jdx = ReadFile("jam/notes.JDX");
    const std::uint32_t theirs = At32(jdx, jdx.size() - 4);
    const std::string theirHeader = jhr.substr(theirs);
    const std::string theirText = ReadFile("jam/notes.JDT").substr(At32(jhr, theirs + 60));

    RunClean();
    const std::string log = ReadFile("RA.LOG");
    if (repair.empty()) {
      EXPECT_EQ(log.find("repaired"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("  " + repair + "\r\n"), std::string::npos) << log;
    }
    EXPECT_FALSE(Exists("zok.jnl"));
    EXPECT_EQ((Recipients()), (std::map<std::string, int>{{"Caller Joe", 2}, {"Cid", 1}}));
    const std::string jhrAfter = ReadFile("jam/notes.JHR");
    EXPECT_EQ(jhrAfter.substr(theirs, theirHeader.size()), theirHeader);
    EXPECT_EQ(ReadFile("jam/notes.JDT").substr(At32(jhr, theirs + 60), theirText.size()),
              theirText);
    EXPECT_EQ(At32(jhrAfter, 12), 3u);  // active messages
    ExpectCheckerFindsTheBaseWhole();
  }
}

}  // namespace
}  // namespace zok::testing
