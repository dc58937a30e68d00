// Several writers at one Hudson base, in other processes or holding its lock, and
// writes that fail half way: the base stays aligned and the lock free.

#include "msgbase/hudson/hudson_message_base.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"
#include "support/shared_file.h"

namespace zok::hudson_testing {
namespace {

using testing::ForeignLock;
using testing::LockableElsewhere;
using testing::LockKind;
using testing::PlatformCall;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// --- Several writers ----------------------------------------------------------------

TEST(HudsonConcurrencyTest, WritersInSeveralProcessesKeepTheBaseAligned) {
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  constexpr int kTotal = kWriters * kEach;
  ScratchDir dir;
  // The base is created once, before any child exists, so the four children all open the same
  // complete base rather than each finding it missing.
  ASSERT_EQ(OpenBase(dir, 7)->Close(), kOk);

  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each child posts its 25 messages and leaves through _exit, reporting 1 if any post failed,
    // so the parent's gtest state is never torn down inside a child.
    const pid_t pid = ::fork();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string subject = "w" + std::to_string(w) + "-" + std::to_string(i);
        const int board = w % 2 == 0 ? 7 : 3;
        // Pattern gets a different length for each message, from 300 up to 300 + 21 + 24 = 345, so
        // messages of the same writer differ in their text as well as their subject.
        const Post post = {
            .to = "To " + subject,
            .subject = subject,
            .lines = {"Body of " + subject, Pattern(static_cast<std::size_t>(300 + w * 7 + i))}};
        if (PostTo(dir, board, post) != kOk) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string headers = ReadBytes(dir / "MSGHDR.BBS");
  const std::string index = ReadBytes(dir / "MSGIDX.BBS");
  const std::string toIndex = ReadBytes(dir / "MSGTOIDX.BBS");
  const std::string text = ReadBytes(dir / "MSGTXT.BBS");
  // Every post appended exactly one record to each of the three fixed-record files: 100 headers of
  // 187 bytes, 100 index entries of 3 and 100 recipient entries of 36.
  ASSERT_EQ(headers.size(), kTotal * 187u);
  ASSERT_EQ(index.size(), kTotal * 3u);
  ASSERT_EQ(toIndex.size(), kTotal * 36u);

  std::set<std::string> subjects;
  unsigned nextText = 0;
  for (unsigned r = 0; r < kTotal; ++r) {
    const std::string h = headers.substr(r * 187, 187);
    // Numbers are handed out under the base lock, so record r must carry number r + 1; two writers
    // interleaving between numbering and appending would break this.
    EXPECT_EQ(h.substr(0, 2), Word(r + 1)) << r;  // numbers consecutive in record order
    // An index entry is the header's two-byte number followed by its board byte at offset 26.
    EXPECT_EQ(index.substr(r * 3, 3), h.substr(0, 2) + h[26]) << r;
    // A recipient entry is the 36 header bytes from offset 42: the count byte and the recipient's
    // characters.
    EXPECT_EQ(toIndex.substr(r * 36, 36), h.substr(42, 36)) << r;
    // The subject is stored as a count byte at offset 114 followed by that many characters.
    const std::string subject = h.substr(115, static_cast<unsigned char>(h[114]));
    subjects.insert(subject);
    // Each text where the header says, right after the one before.
    const unsigned start = WordAt(h, 8);
    const unsigned count = WordAt(h, 10);
    EXPECT_EQ(start, nextText) << r;
    nextText = start + count;
    // The first byte of a text record is its count, so the body line starts one byte in.
    EXPECT_EQ(text.substr(start * 256 + 1, 8 + subject.size()), "Body of " + subject) << r;
    // A subject reads "wN-i", so its second character is the writer's digit; writers 0 and 2 post
    // to board 7.
    EXPECT_EQ(h[26], subject[1] == '0' || subject[1] == '2' ? 7 : 3) << r;
  }
  // MSGTXT.BBS ends exactly after the last message's text records.
  EXPECT_EQ(text.size(), nextText * 256u);
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kTotal));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_TRUE(subjects.count("w" + std::to_string(w) + "-" + std::to_string(i)));
    }
  }
  // The info record ends with lowest number 1, highest 100, 100 active and 50 on each of boards 3
  // and 7.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, kTotal, kTotal, {{3, 50}, {7, 50}}));
}

// --- The lock -------------------------------------------------------------------------

TEST(HudsonLockTest, ForeignLockOnEitherByteKeepsUsOut) {
  // Either byte of the two-byte range at 406, under either kind of lock, must be enough to keep
  // this process out.
  const struct {
    off_t byte;
    LockKind kind;
  } cases[] = {{406, LockKind::kOfd},
               {407, LockKind::kOfd},
               {406, LockKind::kClassic},
               {407, LockKind::kClassic}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "byte " << c.byte << (c.kind == LockKind::kOfd ? " OFD" : " classic"));
    ScratchDir dir;
    ASSERT_EQ(PostTo(dir, 7, {}), kOk);
    const auto before = Snapshot(dir.path());
    ForeignLock foreign(dir / "MSGINFO.BBS", c.byte, 1, c.kind);
    ASSERT_TRUE(foreign.held());

    testing::RunPlatform platform;
    ScopedPlatform scoped(platform);
    SharedFile info;
    ShareAssign(&info, dir / "MSGINFO.BBS");
    ASSERT_EQ(ShareReset(&info, 406, kFileModeShared), kOk);
    // A direct retry against the foreign lock gives up with a lock violation after 150 pauses,
    // counted by RunPlatform instead of waited.
    EXPECT_EQ(LockRangeRetry(info, 406, 2), kLockViolation);
    EXPECT_EQ(platform.pauses.size(), 150u);
    EXPECT_EQ(ShareClose(&info), kOk);

    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    EXPECT_FALSE(base->LockBase());
    Compose(*base, {});
    EXPECT_EQ(base->WriteMessage(), kHudsonLockFailed);
    // Three retries of 150 attempts each fail here: the direct one, LockBase, and the one inside
    // WriteMessage.
    EXPECT_EQ(platform.callCounts[PlatformCall::kLock], 3 * 150);
    // Nothing in the directory changed, not even partly.
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(HudsonLockTest, HeldLockIsKeptAcrossWritesAndReleasedByUnlock) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  ASSERT_TRUE(base->LockBase());
  // While this base holds the lock, no other process can lock bytes 406 and 407.
  EXPECT_FALSE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  Compose(*base, {});
  ASSERT_EQ(base->WriteMessage(), kOk);
  // A second write under the same held lock must not need to take it again.
  ASSERT_EQ(base->WriteMessage(), kOk);
  // The counters reach the file with our own UnlockBase.
  EXPECT_FALSE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  // The new counters are kept in memory until UnlockBase writes the info record, so the file still
  // shows an empty base.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 0, 0));
  ASSERT_TRUE(base->UnlockBase());
  EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  // After the unlock, the file shows highest number 2, two active, and two on board 7.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{7, 2}}));
}

TEST(HudsonLockTest, FailedWriteLeavesTheBaseAsItWasAndTheLockFree) {
  // failingWrite picks the write to fail by its byte count; 2 * 256 is the two text records that
  // Pattern(300) needs. A failed info write comes back as a lock failure because that record is
  // written when the lock is given back.
  const struct {
    const char* what;
    std::size_t failingWrite;
    bool partly;
    ErrorCode code;
  } cases[] = {
      {"header", 187, true, kDiskFull},      {"to-index entry", 36, true, kDiskFull},
      {"index entry", 3, true, kDiskFull},   {"text records", 2 * 256, true, kDiskFull},
      {"export entry", 2, false, kDiskFull}, {"info record", 406, true, kHudsonLockFailed},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ASSERT_EQ(PostTo(dir, 7, {.lines = {"First"}}), kOk);
    // ECHOMAIL.BBS starts with one entry so that the export append has a file to grow, and that
    // file is part of the snapshot.
    WriteBytes(dir / "ECHOMAIL.BBS", Word(0));
    const auto before = Snapshot(dir.path());

    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.lines = {Pattern(300)}, .mailType = kMailEcho, .outbound = true});
    {
      testing::RunPlatform platform;
      // The one write of that size places half of its bytes, or none, and finds the disk full.
      testing::Failure& failure = platform.Fail(PlatformCall::kWrite, "*", kDiskFull);
      failure.ofSize = c.failingWrite;
      // A partial write, for example 93 of the header's 187 bytes, must be undone as fully as a
      // write that placed nothing.
      failure.placed = c.partly ? static_cast<int>(c.failingWrite / 2) : 0;
      // The fault happens only once, so the retry further down meets no fault.
      failure.times = 1;
      ScopedPlatform scoped(platform);
      EXPECT_EQ(base->WriteMessage(), c.code) << c.what;
      EXPECT_EQ(platform.failed, 1) << c.what << ": the fault was not reached";
    }
    // Every file is back to its bytes before the write, and the lock is free for other nodes.
    EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
    EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2)) << c.what;
    // The counters in memory are rolled back too, so the failed attempt used up no message number.
    EXPECT_EQ(base->GetHighMsgNumber(), 1) << c.what;

    // The same message goes in once the fault is gone, in line with the rest.
    ASSERT_EQ(base->WriteMessage(), kOk) << c.what;
    EXPECT_EQ(base->GetMsgNumber(), 2);
    EXPECT_EQ(base->CheckFiles(), HudsonFiles::kComplete);
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 7)) << c.what;
    // The export entry appended is header record 1, the new message's record.
    EXPECT_EQ(ReadBytes(dir / "ECHOMAIL.BBS"), Word(0) + Word(1)) << c.what;
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{7, 2}})) << c.what;
  }
}

// A message is written once it is committed: a commit that fails is a failed write, and
// the lock is free for the other nodes all the same.
TEST(HudsonLockTest, AFailedCommitIsAFailedWrite) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {.lines = {"First"}});
  {
    testing::RunPlatform platform;
    (void)platform.Fail(PlatformCall::kSync, "*", kWriteFault);
    ScopedPlatform scoped(platform);
    EXPECT_EQ(base->WriteMessage(), kWriteFault);
  }
  // A failed commit still gives the lock back.
  EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
}

// Another node's writer that has appended its header but not yet its index entries
// makes the sizes disagree for a moment; Open must wait for its lock, not call the base
// damaged.
TEST(HudsonLockTest, OpenWaitsOutAWriterHalfWayThrough) {
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  // The child appends this second message by hand: number 2, one text record starting at record 1,
  // on board 7.
  Header second;
  second.number = 2;
  second.startRec = 1;
  second.numRecs = 1;
  second.board = 7;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int info = ::open((dir / "MSGINFO.BBS").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 406;
    lock.l_len = 2;
    // The child takes the base's own lock range with an OFD lock, the same range the base locks,
    // and holds it until it exits.
    if (info < 0 || ::fcntl(info, F_OFD_SETLK, &lock) != 0) ::_exit(1);
    auto append = [&](const char* name, const std::string& bytes) {
      const int fd = ::open((dir / name).c_str(), O_WRONLY | O_APPEND);
      const bool ok =
          fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      ::close(fd);
      return ok;
    };
    // The header goes in first, and the pipe tells the parent, while the index files are still one
    // entry short.
    bool ok = append("MSGHDR.BBS", HeaderBytes(second));
    (void)!::write(ready[1], "x", 1);
    ::usleep(300 * 1000);
    ok = ok && append("MSGTOIDX.BBS", second.to) && append("MSGIDX.BBS", IndexEntry(2, 7)) &&
         append("MSGTXT.BBS", TextBlock("\r"));
    const std::string info2 = Info(1, 2, 2, {{7, 2}});
    // The whole 406-byte info record must be written for the child to report success.
    ok = ok && ::pwrite(info, info2.data(), info2.size(), 0) == 406;
    ::_exit(ok ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  // Open sees sizes that disagree, opens the files, and has to wait for the lock that the child
  // holds until it exits.
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Compose(*base, {});
  ASSERT_EQ(base->WriteMessage(), kOk);
  // Number 3 shows that the child's message 2 was kept as a real message, not repaired away.
  EXPECT_EQ(base->GetMsgNumber(), 3);
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 7) + IndexEntry(3, 7));
}

// The whole retry against a real foreign lock, its pauses counted instead of waited.
TEST(HudsonLockTest, WriteGivesUpAfterFifteenSecondsWhenTheLockStaysHeld) {
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  const auto before = Snapshot(dir.path());
  ForeignLock foreign(dir / "MSGINFO.BBS", 406, 2, LockKind::kOfd);
  ASSERT_TRUE(foreign.held());

  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {.lines = {"Never stored"}});
  testing::RunPlatform platform;
  ScopedPlatform scoped(platform);
  EXPECT_EQ(base->WriteMessage(), kHudsonLockFailed);
  // A lock that stays held costs exactly 150 attempts.
  EXPECT_EQ(platform.callCounts[PlatformCall::kLock], 150);
  // The pauses add up to 15 seconds, 100 ms each, and the message never reaches any file.
  EXPECT_EQ(platform.sleptMs, 15000);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zok::hudson_testing
