// One Hudson base object kept open for message after message, as a run keeps it: what
// another program does to the files between two messages, and what one message costs.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok::hudson_testing {
namespace {

using testing::LockableElsewhere;
using testing::PlatformCall;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::UpperFileName;

namespace fs = std::filesystem;

// Bytes appended through a descriptor of another program.
void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Another program puts a copy of the file in its place: the same bytes, a new file.
void ReplaceByCopy(const std::string& path) {
  fs::copy_file(path, path + ".new");
  fs::rename(path + ".new", path);
}

// Every call the base makes through the platform, in order, with the file it concerns.
class CallLog : public testing::RunPlatform {
 public:
  std::vector<std::string> calls;

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    Log("open", UpperFileName(path));
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = UpperFileName(path);
    return code;
  }
  ErrorCode Close(int fd) override {
    Log("close", names_[fd]);
    return RunPlatform::Close(fd);
  }
  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override {
    Log("read", names_[fd]);
    return RunPlatform::ReadAt(fd, offset, buffer, count, got);
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    Log("write", names_[fd]);
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override {
    Log("append", names_[fd]);
    return RunPlatform::Append(fd, buffer, count);
  }
  ErrorCode Size(int fd, std::int64_t* size) override {
    Log("size", names_[fd]);
    return RunPlatform::Size(fd, size);
  }
  ErrorCode SizeThroughName(int fd, std::string_view path, std::int64_t* size) override {
    Log("stat", UpperFileName(path));
    return RunPlatform::SizeThroughName(fd, path, size);
  }
  ErrorCode Truncate(int fd, std::int64_t size) override {
    Log("truncate", names_[fd]);
    return RunPlatform::Truncate(fd, size);
  }
  ErrorCode Sync(int fd) override {
    Log("sync", names_[fd]);
    return RunPlatform::Sync(fd);
  }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    Log("lock", names_[fd]);
    return RunPlatform::LockRange(fd, start, length);
  }
  ErrorCode UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
    Log("unlock", names_[fd]);
    return RunPlatform::UnlockRange(fd, start, length);
  }
  FileInfo Stat(std::string_view path) override {
    Log("stat by name", UpperFileName(path));
    return RunPlatform::Stat(path);
  }
  ErrorCode CheckAccess(std::string_view path, AccessKind kind) override {
    Log("access", UpperFileName(path));
    return RunPlatform::CheckAccess(path, kind);
  }

 private:
  void Log(const char* call, const std::string& name) {
    calls.push_back(std::string(call) + " " + name);
  }

  std::map<int, std::string> names_;
};

// --- What another program does between two messages ------------------------------------

TEST(HudsonKeepOpenTest, ANameThatLeadsElsewhereRefusesTheMessageUntilTheAreaIsOpenedAfresh) {
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    ErrorCode reopened;    // what a fresh object answers to Open
    unsigned freshNumber;  // the number the message then gets
  } cases[] = {
      {"MSGHDR.BBS renamed away, a copy in its place",
       [](const ScratchDir& d) {
         fs::copy_file(d / "MSGHDR.BBS", d / "MSGHDR.NEW");
         fs::rename(d / "MSGHDR.BBS", d / "MSGHDR.OLD");
         fs::rename(d / "MSGHDR.NEW", d / "MSGHDR.BBS");
       },
       kOk, 2},
      {"MSGINFO.BBS, the lock's file, replaced by a copy",
       [](const ScratchDir& d) { ReplaceByCopy(d / "MSGINFO.BBS"); }, kOk, 2},
      {"MSGTOIDX.BBS replaced by a copy",
       [](const ScratchDir& d) { ReplaceByCopy(d / "MSGTOIDX.BBS"); }, kOk, 2},
      {"MSGTXT.BBS renamed away, nothing in its place",
       [](const ScratchDir& d) { fs::rename(d / "MSGTXT.BBS", d / "MSGTXT.OLD"); },
       kHudsonInconsistent, 0},
      {"the whole base deleted",
       [](const ScratchDir& d) {
         for (const std::string& name : kBaseFiles) fs::remove(d / name);
       },
       kOk, 1},
  };
  // A run remembers the names it resolved; a name remembered must be looked at afresh.
  for (const bool remember : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(remember ? "names remembered" : "names looked up");
      std::optional<ScopedNameMemory> names;
      if (remember) names.emplace();
      ScratchDir dir;
      std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
      Compose(*base, {.lines = {"First"}});
      ASSERT_EQ(base->WriteMessage(), kOk);
      // A second name of the file the object holds locked, outside the base, to see the
      // lock whatever becomes of the base's own names.
      ScratchDir probe;
      fs::create_hard_link(dir / "MSGINFO.BBS", probe / "LOCKED");
      c.change(dir);
      const auto before = Snapshot(dir.path());
      {
        testing::RunPlatform platform;
        ScopedPlatform scoped(platform);
        Compose(*base, {.lines = {"Second"}});
        EXPECT_EQ(base->WriteMessage(), kFileReplaced);
        // Not a byte through the descriptors either, where no name would show it.
        EXPECT_EQ(platform.callCounts[PlatformCall::kWrite], 0);
      }
      EXPECT_EQ(Snapshot(dir.path()), before);
      EXPECT_TRUE(LockableElsewhere(probe / "LOCKED", 406, 2));
      EXPECT_EQ(base->Close(), kOk);

      std::unique_ptr<HudsonMessageBase> fresh = HudsonMessageBase::New();
      fresh->SetPath(Location(7, dir));
      ASSERT_EQ(fresh->Open(), c.reopened);
      if (c.reopened != kOk) continue;
      Compose(*fresh, {.lines = {"Second"}});
      ASSERT_EQ(fresh->WriteMessage(), kOk);
      EXPECT_EQ(fresh->GetMsgNumber(), static_cast<std::int32_t>(c.freshNumber));
      EXPECT_EQ(fresh->CheckFiles(), HudsonFiles::kComplete);
      EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"),
                Info(1, c.freshNumber, c.freshNumber, {{7, c.freshNumber}}));
      EXPECT_EQ(fresh->Close(), kOk);
    }
  }
}

TEST(HudsonKeepOpenTest, ARenameToAnotherSpellingBetweenMessagesIsStillTheBase) {
  for (const bool remember : {false, true}) {
    SCOPED_TRACE(remember ? "names remembered" : "names looked up");
    std::optional<ScopedNameMemory> names;
    if (remember) names.emplace();
    ScratchDir dir;
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.lines = {"First"}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    fs::rename(dir / "MSGHDR.BBS", dir / "msghdr.bbs");
    fs::rename(dir / "MSGINFO.BBS", dir / "MsgInfo.Bbs");

    Compose(*base, {.lines = {"Second"}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    EXPECT_EQ(FileNames(dir.path()),
              (std::set<std::string>{"MsgInfo.Bbs", "msghdr.bbs", "MSGIDX.BBS", "MSGTOIDX.BBS",
                                     "MSGTXT.BBS"}));
    EXPECT_EQ(ReadBytes(dir / "MsgInfo.Bbs"), Info(1, 2, 2, {{7, 2}}));
    EXPECT_EQ(ReadBytes(dir / "msghdr.bbs").size(), 2u * 187);
    EXPECT_EQ(WordAt(ReadBytes(dir / "msghdr.bbs"), 187), 2u);
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 7));
    EXPECT_EQ(base->CheckFiles(), HudsonFiles::kComplete);
    EXPECT_EQ(base->Close(), kOk);
  }
}

// What another writer leaves between two of our messages is met exactly as a base
// opened afresh meets it: the same object must not take the base for the one it left.
TEST(HudsonKeepOpenTest, AForeignWriterBetweenMessagesIsMetAsByAFreshlyOpenedBase) {
  // Message `number` of another writer, on board 3, its text in record number - 1.
  auto foreignRecords = [](unsigned number) {
    Header h;
    h.number = number;
    h.startRec = number - 1;
    h.numRecs = 1;
    h.board = 3;
    h.to = Field(36, "\x07Foreign");
    return std::vector<std::string>{HeaderBytes(h), IndexEntry(number, 3), h.to,
                                    TextBlock("Foreign\r")};
  };
  const char* files[] = {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"};
  auto appendMessage = [&](const ScratchDir& d) {
    const std::vector<std::string> records = foreignRecords(2);
    for (std::size_t k = 0; k < 4; ++k) AppendBytes(d / files[k], records[k]);
  };
  auto appendFinished = [&](const ScratchDir& d) {
    appendMessage(d);
    testing::WriteBytes(d / "MSGINFO.BBS", Info(1, 2, 2, {{3, 1}, {7, 1}}));
  };
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> leave;
    unsigned ourNumber;
  } cases[] = {
      {"half a header",
       [&](const ScratchDir& d) {
         AppendBytes(d / "MSGHDR.BBS", foreignRecords(2)[0].substr(0, 90));
       },
       2},
      {"a header and its to-index entry, no index entry",
       [&](const ScratchDir& d) {
         AppendBytes(d / "MSGHDR.BBS", foreignRecords(2)[0]);
         AppendBytes(d / "MSGTOIDX.BBS", foreignRecords(2)[2]);
       },
       2},
      // Adopted: the counters are raised to it, and ours follows.
      {"whole records the info record does not count", appendMessage, 3},
      {"a text record torn",
       [&](const ScratchDir& d) { AppendBytes(d / "MSGTXT.BBS", std::string(100, 'x')); }, 2},
      {"a whole message, info record and all", appendFinished, 3},
      {"a whole message, then half a header",
       [&](const ScratchDir& d) {
         appendFinished(d);
         AppendBytes(d / "MSGHDR.BBS", foreignRecords(3)[0].substr(0, 186));
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir kept;
    ScratchDir fresh;
    std::unique_ptr<HudsonMessageBase> base = OpenBase(kept, 7);
    Compose(*base, {.lines = {"First"}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    ASSERT_EQ(PostTo(fresh, 7, {.lines = {"First"}}), kOk);
    ASSERT_EQ(Snapshot(kept.path()), Snapshot(fresh.path()));
    c.leave(kept);
    c.leave(fresh);

    Compose(*base, {.lines = {"Second"}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    EXPECT_EQ(base->GetMsgNumber(), static_cast<std::int32_t>(c.ourNumber));
    ASSERT_EQ(PostTo(fresh, 7, {.lines = {"Second"}}), kOk);
    EXPECT_EQ(Snapshot(kept.path()), Snapshot(fresh.path()));
    EXPECT_EQ(base->CheckFiles(), HudsonFiles::kComplete);
    // Ours stands last, behind whatever the other writer finished.
    const std::string headers = ReadBytes(kept / "MSGHDR.BBS");
    ASSERT_EQ(headers.size(), c.ourNumber * 187u);
    EXPECT_EQ(WordAt(headers, (c.ourNumber - 1) * 187), c.ourNumber);

    // The next message, with nobody between, lands in line too.
    Compose(*base, {.lines = {"Third"}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    ASSERT_EQ(PostTo(fresh, 7, {.lines = {"Third"}}), kOk);
    EXPECT_EQ(Snapshot(kept.path()), Snapshot(fresh.path()));
    EXPECT_EQ(base->Close(), kOk);
  }
}

// --- What one message costs ----------------------------------------------------------

TEST(HudsonKeepOpenTest, AMessageOnAnUntouchedOpenBaseMakesOnlyTheCallsItMust) {
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  CallLog platform;
  ScopedPlatform scoped(platform);
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);

  const std::vector<std::string> sizes = {"stat MSGINFO.BBS", "stat MSGHDR.BBS", "stat MSGTXT.BBS",
                                          "stat MSGIDX.BBS", "stat MSGTOIDX.BBS"};
  // The records are committed before the info record that counts them is written.
  const std::vector<std::string> writes = {
      "write MSGTXT.BBS",  "write MSGHDR.BBS",   "write MSGTOIDX.BBS", "write MSGIDX.BBS",
      "sync MSGTXT.BBS",   "sync MSGHDR.BBS",    "sync MSGTOIDX.BBS",  "sync MSGIDX.BBS",
      "write MSGINFO.BBS", "unlock MSGINFO.BBS", "sync MSGINFO.BBS"};
  auto expected = [&](bool lookForHalfAppend) {
    std::vector<std::string> calls = {"lock MSGINFO.BBS", "read MSGINFO.BBS"};
    calls.insert(calls.end(), sizes.begin(), sizes.end());
    // The first message after Open cannot know who wrote last: it reads the last header.
    if (lookForHalfAppend) calls.push_back("read MSGHDR.BBS");
    calls.insert(calls.end(), writes.begin(), writes.end());
    return calls;
  };
  for (int message = 2; message <= 4; ++message) {
    SCOPED_TRACE(message);
    platform.calls.clear();
    Compose(*base, {.lines = {"Line " + std::to_string(message)}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    EXPECT_EQ(platform.calls, expected(message == 2));
  }
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 4, 4, {{7, 4}}));
  EXPECT_EQ(base->CheckFiles(), HudsonFiles::kComplete);

  // A repair in between forgets how the base was left: the next message looks again.
  ASSERT_EQ(base->Repair(), kOk);
  platform.calls.clear();
  Compose(*base, {});
  ASSERT_EQ(base->WriteMessage(), kOk);
  EXPECT_EQ(platform.calls, expected(true));
  EXPECT_EQ(base->Close(), kOk);
}

// A size that cannot be asked writes nothing and gives the lock back, wherever in the
// order it fails; the next message goes in whole.
TEST(HudsonKeepOpenTest, ASizeThatCannotBeAskedWritesNothingAndFreesTheLock) {
  for (const char* file : {"MSGINFO.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    testing::RunPlatform platform;
    ScopedPlatform scoped(platform);
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.lines = {"First"}});
    ASSERT_EQ(base->WriteMessage(), kOk);
    const auto before = Snapshot(dir.path());
    (void)platform.Fail(PlatformCall::kSize, file, kGeneralFailure);
    Compose(*base, {.lines = {"Second"}});
    EXPECT_EQ(base->WriteMessage(), kGeneralFailure);
    EXPECT_EQ(platform.failed, 1);
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
    EXPECT_EQ(base->GetHighMsgNumber(), 1);

    platform.Reset();
    ASSERT_EQ(base->WriteMessage(), kOk);
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{7, 2}}));
    EXPECT_EQ(base->CheckFiles(), HudsonFiles::kComplete);
    EXPECT_EQ(base->Close(), kOk);
  }
}

}  // namespace
}  // namespace zok::hudson_testing
