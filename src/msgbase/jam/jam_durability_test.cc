// What a stop at any point of a JAM message leaves: the order in which its records are
// written and committed, and what another writer that repairs nothing makes of a stop
// between two of them.

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/jam_test_support.h"

namespace zok::jam_testing {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

// The test platform that also tells of every write, commit, lock and unlock of a base
// file, as "write JDT", "write JHR info" (the info block at offset 0), "commit JDX".
class TracingPlatform : public TestPlatform {
 public:
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (onWrite) onWrite();
    Note("write", fd, offset == 0 && Extension(fd) == "JHR" ? " info" : "");
    return TestPlatform::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Sync(int fd) override {
    Note("commit", fd);
    return TestPlatform::Sync(fd);
  }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    Note("lock", fd);
    return TestPlatform::LockRange(fd, start, length);
  }
  ErrorCode UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
    Note("unlock", fd);
    return TestPlatform::UnlockRange(fd, start, length);
  }

  std::vector<std::string> trace;
  // Called before each write, whatever the file.
  std::function<void()> onWrite;

 private:
  std::string Extension(int fd) {
    const std::string& path = pathOf[fd];
    return path.size() > 3 ? path.substr(path.size() - 3) : path;
  }
  void Note(const char* what, int fd, const char* detail = "") {
    const std::string extension = Extension(fd);
    if (extension == "JHR" || extension == "JDT" || extension == "JDX") {
      trace.push_back(std::string(what) + " " + extension + detail);
    }
  }
};

class JamDurabilityTest : public JamMessageBaseTest {
 protected:
  TracingPlatform tracing_;
  ScopedPlatform scopedTracing_{tracing_};
};

// What counts a message reaches the disk only after what it counts: the text and the
// header before the index record that points at the header, the index record before the
// info block that counts it. A power cut anywhere leaves at most an unfinished append at
// the ends of the files, never an index record pointing at zeros or counters ahead.
TEST_F(JamDurabilityTest, AMessageIsCommittedInTheOrderOfItsMeaning) {
  const std::vector<std::string> records = {
      "write JDT", "write JHR", "commit JDT", "commit JHR", "write JDX", "commit JDX",
  };
  const struct {
    const char* what;
    bool callerLocks;
    std::vector<std::string> after;  // behind the records, to the end of the message
  } cases[] = {
      // The info block is committed with the next message's header, or at the close.
      {"under a lock of its own", false, {"write JHR info", "unlock JHR"}},
      {"under the caller's lock", true, {"write JHR info", "unlock JHR", "commit JHR"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto base = OpenBase("B" + std::to_string(n++));
    for (const char* to : {"Ann", "Bob"}) {
      SCOPED_TRACE(to);
      tracing_.trace.clear();
      if (c.callerLocks) {
        ASSERT_TRUE(base->LockBase());
      }
      ASSERT_EQ(Post(*base, to, "text\r"), kOk);
      if (c.callerLocks) {
        ASSERT_TRUE(base->UnlockBase());
      }
      std::vector<std::string> expected = {"lock JHR"};
      expected.insert(expected.end(), records.begin(), records.end());
      expected.insert(expected.end(), c.after.begin(), c.after.end());
      EXPECT_EQ(tracing_.trace, expected);
    }
    tracing_.trace.clear();
    ASSERT_EQ(base->Close(), kOk);
    const std::vector<std::string> close =
        c.callerLocks ? std::vector<std::string>{} : std::vector<std::string>{"commit JHR"};
    EXPECT_EQ(tracing_.trace, close);
  }
}

// A writer stopped between any two writes of its message, then another writer that
// repairs nothing and takes its number from the size of ".JDX": every index record still
// leads to a header that carries its own number. Were the index record written before
// the header, a stop between the two would leave it pointing at the end of ".JHR", where
// the other writer's header lands under the next number.
TEST_F(JamDurabilityTest, AStopBetweenTwoWritesPutsNoHeaderUnderAnotherNumber) {
  const std::vector<std::string> extensions = {".JHR", ".JDT", ".JDX"};
  for (int stopAt = 1; stopAt <= 4; ++stopAt) {
    SCOPED_TRACE("stopped before write " + std::to_string(stopAt));
    const std::string name = "S" + std::to_string(stopAt);
    auto base = OpenBase(name);
    ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
    // The files as they are when the chosen write is about to be made.
    std::vector<std::string> left;
    int writes = 0;
    tracing_.onWrite = [&] {
      if (++writes != stopAt) return;
      for (const std::string& extension : extensions)
        left.push_back(ReadBytes(Path(name) + extension));
    };
    ASSERT_EQ(Post(*base, "Bob", "two\r"), kOk);
    tracing_.onWrite = nullptr;
    ASSERT_EQ(base->Close(), kOk);
    ASSERT_EQ(left.size(), extensions.size());
    for (std::size_t k = 0; k < extensions.size(); ++k)
      WriteBytes(Path(name) + extensions[k], left[k]);

    ForeignPost(Path(name), "Cid", "Theirs", "theirs\r");

    const std::string jhr = File(".JHR", name);
    const std::string jdx = File(".JDX", name);
    const std::uint32_t baseNumber = At32(jhr, 20);
    for (std::size_t k = 0; k + 8 <= jdx.size(); k += 8) {
      const std::uint32_t offset = At32(jdx, k + 4);
      ASSERT_LE(offset + 76u, jhr.size()) << "index record " << k / 8;
      EXPECT_EQ(At32(jhr, offset + 48), baseNumber + k / 8) << "index record " << k / 8;
    }
  }
}

}  // namespace
}  // namespace zok::jam_testing
