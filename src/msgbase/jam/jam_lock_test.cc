// The JAM base's lock: held elsewhere, nested, released after a failed write or commit,
// and writers in several processes at once.

#include "msgbase/jam/jam_message_base.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/area_factory.h"
#include "msgbase/jam/jam_test_support.h"

namespace zok::jam_testing {
namespace {

using testing::ForeignLock;
using testing::LockableElsewhere;
using testing::WriteBytes;

TEST_F(JamMessageBaseTest, AFailureInsideWriteMessageReleasesTheLockAndKeepsTheCounters) {
  // A failed header write must leave no index record behind: the index record goes in
  // only after the header it points at.
  for (const std::string failing : {".JDX", ".JHR"}) {
    SCOPED_TRACE(failing);
    const std::string name = "FAIL" + failing.substr(1);
    auto base = OpenBase(name);
    ASSERT_EQ(Post(*base, "Ann", "first\r"), kOk);
    const std::string headers = File(".JHR", name);
    platform_.failWritesTo = name + failing;
    EXPECT_EQ(Post(*base, "Bob", "second\r"), kDiskFull);
    platform_.failWritesTo.clear();
    EXPECT_TRUE(LockableElsewhere(Path(name) + ".JHR", 0, 1));
    // Every file goes back to where it ended before the message; the counters were not
    // raised.
    EXPECT_EQ(File(".JDT", name), "first\r");
    EXPECT_EQ(File(".JHR", name).substr(0, 1024), InfoBlock(kPinnedSeconds, 1, 1, 1));
    EXPECT_EQ(File(".JHR", name), headers);
    EXPECT_EQ(File(".JDX", name).size(), 8u);
  }
}

// A message is written once it is committed: a commit that fails is a failed write.
TEST_F(JamMessageBaseTest, AFailedCommitIsAFailedWrite) {
  auto base = OpenBase();
  platform_.syncFault = kWriteFault;
  EXPECT_EQ(Post(*base, "Ann", "first\r"), kWriteFault);
  EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));
  platform_.syncFault = kOk;
  EXPECT_EQ(Post(*base, "Bob", "second\r"), kOk);
}

TEST_F(JamMessageBaseTest, TheLockNestsAndGivesUpAfter150AttemptsWhenHeldElsewhere) {
  auto base = OpenBase();
  const std::string jhr = Path() + ".JHR";
  platform_.skipSleep = true;
  {
    ForeignLock other(jhr, 0, 1);
    ASSERT_TRUE(other.held());
    const auto before = Snapshot();
    EXPECT_FALSE(base->LockBase());
    EXPECT_EQ(platform_.lockAttempts, 150);
    EXPECT_EQ(platform_.sleeps, 150);
    EXPECT_FALSE(base->UnlockBase());
    EXPECT_EQ(Post(*base, "Ann", "text\r"), kAccessDenied);
    EXPECT_EQ(Snapshot(), before);
  }

  // The outermost LockBase reads the info block afresh.
  std::string changed = File(".JHR");
  changed[12] = 42;  // active messages
  WriteBytes(jhr, changed);
  platform_.lockAttempts = 0;
  ASSERT_TRUE(base->LockBase());
  EXPECT_EQ(base->CountMessages(), 42);
  ASSERT_TRUE(base->LockBase());
  EXPECT_EQ(platform_.lockAttempts, 1);
  EXPECT_TRUE(base->UnlockBase());
  EXPECT_FALSE(LockableElsewhere(jhr, 0, 1));
  EXPECT_TRUE(base->UnlockBase());
  EXPECT_TRUE(LockableElsewhere(jhr, 0, 1));
  EXPECT_FALSE(base->UnlockBase());
}

TEST_F(JamMessageBaseTest, WriteMessageAnswers5AfterFifteenSecondsOfAForeignLock) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "first\r"), kOk);
  ForeignLock other(Path() + ".JHR", 0, 1);
  ASSERT_TRUE(other.held());
  const auto before = Snapshot();
  platform_.skipSleep = true;
  platform_.lockAttempts = 0;
  EXPECT_EQ(Post(*base, "Bob", "second\r"), kAccessDenied);
  EXPECT_EQ(platform_.lockAttempts, 150);
  EXPECT_EQ(platform_.sleptMs, 15000);
  EXPECT_EQ(Snapshot(), before);
}

// Four writer processes at once, each posting 25 messages through the factory the way
// the notification code does (open, compose, write, close); every fifth text is long
// enough to pass through an overflow file.
TEST_F(JamMessageBaseTest, ConcurrentWritersEachGetTheirOwnNumberAndPlace) {
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  {
    std::unique_ptr<JamMessageBase> creator = JamMessageBase::New();
    creator->SetPath(Path());
    ASSERT_EQ(creator->Create(0, 0), kOk);
  }
  auto subject = [](int writer, int i) {
    return "w" + std::to_string(writer) + " m" + std::to_string(i);
  };
  auto text = [&](int writer, int i) {
    std::string t;
    const std::size_t length = i % 5 == 0 ? 5000 : 1;
    for (int line = 0; t.size() < length; ++line) {
      t += subject(writer, i) + " line " + std::to_string(line) + "\r";
    }
    return t;
  };
  auto to = [](int writer) { return "User " + std::to_string(writer); };

  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        AreaRef area;
        if (!OpenArea(&area, "J" + Path())) ::_exit(1);
        area->SetMailType(kMailLocal);
        area->BeginMessage();
        area->SetFrom("Writer");
        area->SetTo(to(writer));
        area->SetSubject(subject(writer, i));
        area->AppendText(text(writer, i));
        if (area->WriteMessage() != kOk) ::_exit(2);
        if (!CloseArea(&area)) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const std::string jhr = File(".JHR");
  const std::string jdt = File(".JDT");
  const std::string jdx = File(".JDX");
  constexpr std::uint32_t kTotal = kWriters * kEach;
  EXPECT_EQ(jhr.substr(0, 1024), InfoBlock(kPinnedSeconds, kTotal, kTotal, 1));
  ASSERT_EQ(jdx.size(), kTotal * 8);
  std::set<std::string> seen;
  std::size_t headerBytes = 1024;
  std::size_t textBytes = 0;
  for (std::uint32_t k = 0; k < kTotal; ++k) {
    SCOPED_TRACE(k);
    const std::size_t header = At32(jdx, k * 8 + 4);
    ASSERT_LE(header + 76, jhr.size());
    EXPECT_EQ(jhr.substr(header, 4), std::string("JAM\0", 4));
    EXPECT_EQ(At32(jhr, header + 48), k + 1);
    const auto subs = SubfieldsAt(jhr, header);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(At32(jdx, k * 8), RefCrc(subs[0].second));
    const std::string& subj = subs[2].second;
    EXPECT_TRUE(seen.insert(subj).second) << subj;
    const int writer = subj[1] - '0';
    const int i = std::stoi(subj.substr(subj.find('m') + 1));
    EXPECT_EQ(subs[0].second, to(writer));
    EXPECT_EQ(jdt.substr(At32(jhr, header + 60), At32(jhr, header + 64)), text(writer, i));
    headerBytes += 76 + At32(jhr, header + 8);
    textBytes += At32(jhr, header + 64);
  }
  EXPECT_EQ(seen.size(), kTotal);
  EXPECT_EQ(jhr.size(), headerBytes);
  EXPECT_EQ(jdt.size(), textBytes);
  EXPECT_EQ(StrayFiles(), 0);
}

}  // namespace
}  // namespace zok::jam_testing
