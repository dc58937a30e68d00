/*
 * Tests the shared record-file layer against the real disk in a scratch directory, with a
 * fault-injecting platform installed through ScopedPlatform where a test needs it. The injected
 * platform makes chosen calls answer a given error a set number of times, and records call counts
 * and pauses. Each test drives the Share* operations, range locks, whole-file helpers or
 * ReplaceFile. It checks both the answer and the bytes or directory entries left behind. Counts
 * accumulate across calls until fault_.Reset, so loops reset at the start of each case.
 */
#include "support/shared_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::ForeignLock;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

using testing::PlatformCall;

// The names of the directory's entries, sorted.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so that the comparison with an expected vector does not depend on the order
  // directory_iterator yields entries.
  std::sort(names.begin(), names.end());
  return names;
}

class SharedFileTest : public ::testing::Test {
 protected:
  // Stops any test that would otherwise run without a scratch directory to create its files in.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // The next `times` calls of `call` answer `code`.
  void Deny(PlatformCall call, int times, ErrorCode code) {
    // Only the next `times` calls fail; after that the call goes through normally, which is how a
    // case with 149 denials succeeds on attempt 150.
    fault_.Fail(call, "*", code).times = times;
  }
  // Counts every attempt of the call, the denied ones included.
  int Calls(PlatformCall call) { return fault_.callCounts[call]; }
  // The number of pauses taken, not their length; fault_.sleptMs holds the total time.
  int Sleeps() const { return static_cast<int>(fault_.pauses.size()); }

  ScratchDir dir_;
  testing::RunPlatform fault_;
};

// With 149 denials the 150th attempt gets through and answers 0. With 1000 denials all 150
// attempts are refused and access denied comes back. Any other error ends the retrying after one
// attempt. Share retries never pause, so no case sleeps.
TEST_F(SharedFileTest, OpenReadAndWriteAreRetriedWhileAccessIsDenied) {
  enum class Step { kReset, kRead, kWrite };
  struct Case {
    Step step;
    int denials;
    ErrorCode failCode;
    ErrorCode expected;
    int attempts;
  };
  const Case kCases[] = {
      {Step::kReset, 149, kAccessDenied, kOk, 150},
      {Step::kReset, 1000, kAccessDenied, kAccessDenied, 150},
      {Step::kReset, 1000, kFileNotFound, kFileNotFound, 1},
      {Step::kRead, 149, kAccessDenied, kOk, 150},
      {Step::kRead, 1000, kAccessDenied, kAccessDenied, 150},
      {Step::kRead, 1000, kReadFault, kReadFault, 1},
      {Step::kWrite, 149, kAccessDenied, kOk, 150},
      {Step::kWrite, 1000, kAccessDenied, kAccessDenied, 150},
      {Step::kWrite, 1000, kDiskFull, kDiskFull, 1},
  };
  const std::string path = dir_ / "MSGHDR.BBS";
  ScopedPlatform install(fault_);
  for (const Case& c : kCases) {
    // Labels a failure with the case's index in kCases.
    SCOPED_TRACE(static_cast<int>(&c - kCases));
    // Rewritten for every case because the write cases change the content.
    WriteBytes(path, "0123456789");
    fault_.Reset();
    SharedFile file;
    ShareAssign(&file, path);
    char buffer[4] = {};
    std::uint16_t got = 0;
    ErrorCode code = kOk;
    PlatformCall counted = PlatformCall::kOpen;
    switch (c.step) {
      case Step::kReset:
        Deny(PlatformCall::kOpen, c.denials, c.failCode);
        code = ShareReset(&file, 2, kFileModeShared);
        break;
      case Step::kRead:
        // The open must succeed before the denial is installed, so only read attempts are counted
        // here.
        ASSERT_EQ(ShareReset(&file, 2, kFileModeShared), kOk);
        Deny(PlatformCall::kRead, c.denials, c.failCode);
        // Two records of size 2 fill four bytes, so a success reads "0123".
        code = ShareRead(&file, buffer, 2, &got);
        counted = PlatformCall::kRead;
        break;
      case Step::kWrite:
        ASSERT_EQ(ShareReset(&file, 2, kFileModeShared), kOk);
        Deny(PlatformCall::kWrite, c.denials, c.failCode);
        // One record of size 2 at position 0 overwrites the first two bytes, giving "ab23456789".
        code = ShareWrite(&file, "ab", 1);
        counted = PlatformCall::kWrite;
        break;
    }
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(Calls(counted), c.attempts);
    EXPECT_EQ(Sleeps(), 0);
    // A failed reset leaves the file closed, while a failed read or write keeps it open;
    // ShareClose answers 0 either way.
    EXPECT_EQ(file.IsOpen(), c.step != Step::kReset || c.expected == kOk);
    if (c.expected == kOk && c.step == Step::kRead) {
      EXPECT_EQ(std::string(buffer, 4), "0123");
    }
    if (c.expected == kOk && c.step == Step::kWrite) {
      EXPECT_EQ(ReadBytes(path), "ab23456789");
    }
    EXPECT_EQ(ShareClose(&file), kOk);
  }
}

// Nine bytes at record size 3 are three records. Asking for 64 yields 3 and leaves the position at
// 3, and a read at the end yields 0 without an error.
TEST_F(SharedFileTest, RecordsCountInTheRecordSize) {
  const std::string path = dir_ / "MSGIDX.BBS";
  WriteBytes(path, "AAABBBCCC");
  SharedFile file;
  ShareAssign(&file, path);
  ASSERT_EQ(ShareReset(&file, 3, kFileModeShared), kOk);
  char buffer[64 * 3] = {};
  std::uint16_t got = 0;
  EXPECT_EQ(ShareRead(&file, buffer, 64, &got), kOk);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(file.position, 3);
  EXPECT_EQ(std::string(buffer, 9), "AAABBBCCC");
  EXPECT_EQ(ShareRead(&file, buffer, 1, &got), kOk);
  EXPECT_EQ(got, 0);

  ShareSeek(&file, 1);
  // Three records written at record 1 replace BBB and CCC and append one more. That makes four
  // records and leaves the position at 1 + 3 = 4.
  EXPECT_EQ(ShareWrite(&file, "xxxyyyzzz", 3), kOk);
  EXPECT_EQ(file.position, 4);
  std::int64_t records = 0;
  EXPECT_EQ(ShareFileSize(&file, &records), kOk);
  EXPECT_EQ(records, 4);
  EXPECT_EQ(ReadBytes(path), "AAAxxxyyyzzz");

  std::ofstream(path, std::ios::binary | std::ios::app) << "DD";  // a record cut short...
  EXPECT_EQ(ShareFileSize(&file, &records), kOk);
  EXPECT_EQ(records, 4);  // ...and does not count
  ShareSeek(&file, 0);
  // The file now holds 14 bytes, and 14 / 3 = 4 whole records, so the end lies before the two
  // trailing bytes.
  EXPECT_EQ(ShareSeekEnd(&file), kOk);
  EXPECT_EQ(file.position, 4);
  ShareSeek(&file, 4);
  // Only two bytes remain past record 4, which is less than one record, so nothing counts as read.
  EXPECT_EQ(ShareRead(&file, buffer, 2, &got), kOk);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ShareClose(&file), kOk);
  EXPECT_EQ(ShareClose(&file), kOk);  // closing a closed file
}

TEST_F(SharedFileTest, OpenModesAndRewrite) {
  const std::string path = dir_ / "MSGTXT.BBS";
  WriteBytes(path, "old");
  SharedFile file;
  ShareAssign(&file, path);
  // Read-only mode refuses a write, while compat mode opens read-write like shared mode.
  ASSERT_EQ(ShareReset(&file, 1, kFileModeReadOnly), kOk);
  EXPECT_NE(ShareWrite(&file, "x", 1), kOk);
  ASSERT_EQ(ShareReset(&file, 1, kFileModeCompat), kOk);
  EXPECT_EQ(ShareWrite(&file, "n", 1), kOk);
  // Rewrite on the same name empties the file while keeping it open.
  ASSERT_EQ(ShareRewrite(&file, 1), kOk);
  std::int64_t records = -1;
  EXPECT_EQ(ShareFileSize(&file, &records), kOk);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(ShareClose(&file), kOk);

  ShareAssign(&file, dir_ / "missing");
  // A missing file and a missing directory answer different codes.
  EXPECT_EQ(ShareReset(&file, 1, kFileModeShared), kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  ShareAssign(&file, dir_ / "nodir/file");
  EXPECT_EQ(ShareRewrite(&file, 1), kPathNotFound);
}

TEST_F(SharedFileTest, ARangeLockedByAnotherProcessIsRefused) {
  const std::string path = dir_ / "MSGINFO.BBS";
  WriteBytes(path, std::string(406, '\0'));
  SharedFile file;
  ShareAssign(&file, path);
  ASSERT_EQ(ShareReset(&file, 1, kFileModeShared), kOk);
  {
    // Holds byte 407 from outside this process. The range 406..407 overlaps it and is refused,
    // while byte 0 does not overlap.
    ForeignLock other(path, 407, 1);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(LockRange(file, 406, 2), kLockViolation);
    EXPECT_EQ(LockRange(file, 0, 1), kOk);  // elsewhere in the file
    EXPECT_EQ(UnlockRange(file, 0, 1), kOk);
  }
  // Once `other` leaves its scope, the same range is granted.
  EXPECT_EQ(LockRange(file, 406, 2), kOk);
  EXPECT_EQ(UnlockRange(file, 406, 2), kOk);
  EXPECT_EQ(ShareClose(&file), kOk);
}

TEST_F(SharedFileTest, LockRangeRetryGivesUpAfter150AttemptsWithAPauseAfterEach) {
  const std::string path = dir_ / "BASE.JHR";
  WriteBytes(path, "JAM");
  SharedFile file;
  ShareAssign(&file, path);
  ASSERT_EQ(ShareReset(&file, 1, kFileModeShared), kOk);
  // Installed after the open, so only the lock attempts and pauses below are counted.
  ScopedPlatform install(fault_);
  {
    ForeignLock other(path, 0, 1);
    ASSERT_TRUE(other.held());
    // A pause follows every refusal, the last one included: 150 pauses of 100 ms make 15000 ms.
    EXPECT_EQ(LockRangeRetry(file, 0, 1), kLockViolation);
    EXPECT_EQ(Calls(PlatformCall::kLock), 150);
    EXPECT_EQ(Sleeps(), 150);
    EXPECT_EQ(fault_.sleptMs, 150 * 100);
  }
  fault_.Reset();
  EXPECT_EQ(LockRangeRetry(file, 0, 1), kOk);
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_EQ(UnlockRange(file, 0, 1), kOk);
  EXPECT_EQ(ShareClose(&file), kOk);
}

TEST_F(SharedFileTest, LockRangeRetryStopsAtTheFirstOtherAnswer) {
  struct Case {
    int refusals;
    ErrorCode failCode;
    ErrorCode expected;
    int attempts;
    int sleeps;
  };
  // Two refusals mean success on attempt 3 after two pauses. With 149 refusals, success comes on
  // attempt 150 with no pause after it. Any other error ends the retrying at once and without a
  // pause.
  const Case kCases[] = {
      {2, kLockViolation, kOk, 3, 2},
      {149, kLockViolation, kOk, 150, 149},
      {1, kInvalidHandle, kInvalidHandle, 1, 0},
  };
  const std::string path = dir_ / "BASE.JHR";
  WriteBytes(path, "JAM");
  SharedFile file;
  ShareAssign(&file, path);
  ASSERT_EQ(ShareReset(&file, 1, kFileModeShared), kOk);
  ScopedPlatform install(fault_);
  for (const Case& c : kCases) {
    fault_.Reset();
    Deny(PlatformCall::kLock, c.refusals, c.failCode);
    EXPECT_EQ(LockRangeRetry(file, 0, 1), c.expected);
    EXPECT_EQ(Calls(PlatformCall::kLock), c.attempts);
    EXPECT_EQ(Sleeps(), c.sleeps);
    if (c.expected == kOk) {
      // Unlocked so that the next case can take the same range again.
      EXPECT_EQ(UnlockRange(file, 0, 1), kOk);
    }
  }
  EXPECT_EQ(ShareClose(&file), kOk);
}

// The old file stays whole until the new one is written and committed, and a failure at
// any step leaves no trace of the new one; every open is closed again.
TEST_F(SharedFileTest, ReplaceFileIsAllOrNothing) {
  struct Case {
    const char* what;
    PlatformCall call;
    ErrorCode failCode;
  };
  const Case kCases[] = {
      {"create", PlatformCall::kOpen, kAccessDenied},
      {"write", PlatformCall::kWrite, kDiskFull},
      {"commit", PlatformCall::kSync, kWriteFault},
      {"rename", PlatformCall::kRename, kAccessDenied},
  };
  const std::string path = dir_ / "zok.dat";
  ScopedPlatform install(fault_);
  for (const Case& c : kCases) {
    WriteBytes(path, "94-03-06\r\n");
    fault_.Reset();
    // One failure per case, at the step the case names; everything else runs normally.
    Deny(c.call, 1, c.failCode);
    EXPECT_EQ(ReplaceFile(path, "94-03-07\r\n"), c.failCode) << c.what;
    EXPECT_EQ(ReadBytes(path), "94-03-06\r\n") << c.what;
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"zok.dat"}) << c.what;
    // Every open that succeeded is closed again. A failed create counts as an open attempt that
    // left nothing to close, hence the subtraction.
    EXPECT_EQ(Calls(PlatformCall::kClose),
              Calls(PlatformCall::kOpen) - (c.call == PlatformCall::kOpen ? 1 : 0))
        << c.what;
  }
  fault_.Reset();
  EXPECT_EQ(ReplaceFile(path, "94-03-07\r\n"), kOk);
  EXPECT_EQ(ReadBytes(path), "94-03-07\r\n");
  EXPECT_EQ(ReplaceFile(dir_ / "new.txt", "x"), kOk);  // a missing file is made
  EXPECT_EQ(ReadBytes(dir_ / "new.txt"), "x");
}

TEST_F(SharedFileTest, ReplaceFileReplacesWhatALinkLeadsToAndRefusesOtherKinds) {
  fs::create_directories(dir_ / "elsewhere");
  WriteBytes(dir_ / "elsewhere/LIST.TXT", "old");
  fs::create_symlink("elsewhere/LIST.TXT", dir_ / "list.lnk");
  // The replacement is made beside the link's target, so the link survives. Checking the entries
  // of elsewhere shows that no new file was left over.
  ASSERT_EQ(ReplaceFile(dir_ / "list.lnk", "new"), kOk);
  EXPECT_TRUE(fs::is_symlink(dir_ / "list.lnk"));
  EXPECT_EQ(ReadBytes(dir_ / "elsewhere/LIST.TXT"), "new");
  EXPECT_EQ(Entries(dir_ / "elsewhere"), std::vector<std::string>{"LIST.TXT"});

  fs::create_directories(dir_ / "directory");
  fs::create_symlink("/dev/null", dir_ / "device");
  // A directory and a link to a device are both refused with 5 (kAccessDenied) and left as they
  // were.
  EXPECT_EQ(ReplaceFile(dir_ / "directory", "x"), kAccessDenied);
  EXPECT_EQ(ReplaceFile(dir_ / "device", "x"), kAccessDenied);
  EXPECT_TRUE(fs::is_directory(dir_ / "directory"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "device"));
}

TEST_F(SharedFileTest, CutBackShortensOnlyWhatIsLonger) {
  const std::string path = dir_ / "MSGTXT.BBS";
  WriteBytes(path, std::string(10, 'x'));
  SharedFile file;
  ShareAssign(&file, path);
  ASSERT_EQ(ShareReset(&file, 4, kFileModeShared), kOk);
  // With record size 4, record 3 starts at byte 12, beyond the 10 bytes present. Record 2 starts
  // at byte 8, so the last two bytes go.
  EXPECT_EQ(ShareCutBack(&file, 3), kOk);  // 12 bytes: nothing to cut
  EXPECT_EQ(fs::file_size(path), 10u);
  EXPECT_EQ(ShareCutBack(&file, 2), kOk);  // the partial record goes too
  EXPECT_EQ(fs::file_size(path), 8u);
  EXPECT_EQ(ShareClose(&file), kOk);
  // Once closed, the file has no handle left to truncate.
  EXPECT_EQ(ShareCutBack(&file, 0), kInvalidHandle);

  // CutFileBack counts in bytes, so 9 is already longer than the 8-byte file.
  EXPECT_EQ(CutFileBack(path, 9), kOk);
  EXPECT_EQ(fs::file_size(path), 8u);
  EXPECT_EQ(CutFileBack(path, 3), kOk);
  EXPECT_EQ(ReadBytes(path), "xxx");
  EXPECT_EQ(CutFileBack(dir_ / "missing", 0), kOk);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SharedFileTest, FlushFileAnswersAFailedCommit) {
  SharedFile file;
  EXPECT_EQ(FlushFile(file), kOk);  // nothing open, nothing to commit
  ShareAssign(&file, dir_ / "BASE.JDT");
  ASSERT_EQ(ShareRewrite(&file, 1), kOk);
  ScopedPlatform install(fault_);
  Deny(PlatformCall::kSync, 1, kWriteFault);
  // Only one commit is failed, so the second flush answers 0. The answer reflects only that call.
  EXPECT_EQ(FlushFile(file), kWriteFault);
  EXPECT_EQ(FlushFile(file), kOk);
  EXPECT_EQ(ShareClose(&file), kOk);
}

TEST_F(SharedFileTest, FileExistsAndFileSizeByName) {
  WriteBytes(dir_ / "EMPTY.BBS", "");
  WriteBytes(dir_ / "DATA.BBS", "12345");
  EXPECT_TRUE(FileExists(dir_ / "EMPTY.BBS"));
  // Names match regardless of case, and a backslash works as a separator.
  EXPECT_TRUE(FileExists(dir_.path() + "\\data.bbs"));
  EXPECT_FALSE(FileExists(dir_ / "missing"));
  EXPECT_FALSE(FileExists(dir_.path()));
  EXPECT_EQ(FileSizeByName(dir_ / "missing"), -1);
  EXPECT_EQ(FileSizeByName(dir_ / "EMPTY.BBS"), 0);
  EXPECT_EQ(FileSizeByName(dir_ / "Data.Bbs"), 5);
  EXPECT_GE(FileSizeByName(dir_.path()), 0);  // directories have a size too
}

TEST_F(SharedFileTest, LoadFilePart) {
  const std::string path = dir_ / "MSGINFO.BBS";
  WriteBytes(path, "0123456789");
  char buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), '-');
  // Only four bytes lie past offset 6, so four of the eight come back and the rest of the buffer
  // is unchanged.
  EXPECT_EQ(LoadFilePart(path, buffer, 8, 6), kOk);
  EXPECT_EQ(std::string(buffer, 8), "6789----");  // a short read leaves the rest alone
  // Three bytes from the start overwrite "678", giving "0129----".
  EXPECT_EQ(LoadFile(dir_.path() + "\\msginfo.bbs", buffer, 3), kOk);
  EXPECT_EQ(std::string(buffer, 8), "0129----");

  ScopedPlatform install(fault_);
  EXPECT_EQ(LoadFile(dir_ / "missing", buffer, 8), kNoSuchFile);
  EXPECT_EQ(LoadFile(dir_.path(), buffer, 8), kNoSuchFile);
  // A missing name and a directory are both answered without any open attempt.
  EXPECT_EQ(Calls(PlatformCall::kOpen), 0);
}

TEST_F(SharedFileTest, SaveFileNeverShortens) {
  const std::string path = dir_ / "USERS.BBS";
  std::string original(400, 'o');
  WriteBytes(path, original);
  // Ten bytes at the start replace only those ten; the other 390 stay.
  EXPECT_EQ(SaveFile(path, "0123456789", 10), kOk);
  EXPECT_EQ(ReadBytes(path), "0123456789" + original.substr(10));

  // Three bytes at 398 reach byte 401, so the file grows by one.
  EXPECT_EQ(SaveFilePart(path, "END", 3, 398), kOk);
  EXPECT_EQ(ReadBytes(path).size(), 401u);
  EXPECT_EQ(ReadBytes(path).substr(396), "ooEND");

  const std::string created = dir_ / "NEW.BBS";
  // Writing at offset 3 of a new file fills the gap before it with zeros.
  EXPECT_EQ(SaveFilePart(created, "ab", 2, 3), kOk);
  EXPECT_EQ(ReadBytes(created), std::string("\0\0\0ab", 5));
  // A zero-byte save still creates the file.
  EXPECT_EQ(SaveFile(dir_ / "EMPTY.BBS", "", 0), kOk);
  EXPECT_TRUE(FileExists(dir_ / "EMPTY.BBS"));
  EXPECT_EQ(FileSizeByName(dir_ / "EMPTY.BBS"), 0);
  EXPECT_EQ(SaveFile(dir_ / "nodir/file", "x", 1), kPathNotFound);
}

TEST_F(SharedFileTest, ExtendFileAppendsZeros) {
  const std::string path = dir_ / "MSGTXT.BBS";
  const std::string original(100, 't');
  WriteBytes(path, original);
  // Growing from 100 to 20000 bytes appends 19900 zero bytes. Smaller or equal sizes afterwards
  // change nothing.
  EXPECT_EQ(ExtendFile(path, 20000), kOk);
  EXPECT_EQ(ReadBytes(path), original + std::string(19900, '\0'));
  EXPECT_EQ(ExtendFile(path, 50), kOk);
  EXPECT_EQ(ReadBytes(path).size(), 20000u);
  EXPECT_EQ(ExtendFile(path, 20000), kOk);
  EXPECT_EQ(ReadBytes(path).size(), 20000u);

  EXPECT_EQ(ExtendFile(dir_ / "NEW.BBS", 8000), kOk);
  EXPECT_EQ(ReadBytes(dir_ / "NEW.BBS"), std::string(8000, '\0'));
}

TEST_F(SharedFileTest, HelpersCloseTheFileWhenALaterStepFails) {
  const std::string path = dir_ / "MSGHDR.BBS";
  WriteBytes(path, std::string(100, 'h'));
  ScopedPlatform install(fault_);
  char buffer[10];

  Deny(PlatformCall::kRead, 1, kReadFault);
  EXPECT_EQ(LoadFile(path, buffer, 10), kReadFault);
  Deny(PlatformCall::kWrite, 1, kDiskFull);
  EXPECT_EQ(SaveFile(path, "x", 1), kDiskFull);
  Deny(PlatformCall::kWrite, 1, kDiskFull);
  EXPECT_EQ(ExtendFile(path, 30000), kDiskFull);
  // Counts are not reset between the three calls, so each helper opened once and closed once
  // despite the failed later step.
  EXPECT_EQ(Calls(PlatformCall::kOpen), 3);
  EXPECT_EQ(Calls(PlatformCall::kClose), 3);
}

TEST_F(SharedFileTest, CreateTempFileLeavesANewFileOpen) {
  SharedFile first;
  SharedFile second;
  ASSERT_EQ(CreateTempFile(dir_.path(), &first), kOk);
  ASSERT_EQ(CreateTempFile(dir_.path(), &second), kOk);
  EXPECT_NE(first.name, second.name);
  EXPECT_TRUE(first.IsOpen());
  EXPECT_EQ(first.recordSize, 1);
  EXPECT_EQ(ShareWrite(&first, "temp", 4), kOk);
  EXPECT_EQ(FileSizeByName(first.name), 4);
  EXPECT_EQ(ShareClose(&first), kOk);
  EXPECT_EQ(ShareClose(&second), kOk);
  // Closing does not remove a temporary file; both stay in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);

  SharedFile none;
  // In a missing directory creation fails, and the SharedFile stays closed.
  EXPECT_EQ(CreateTempFile(dir_ / "nodir", &none), kPathNotFound);
  EXPECT_FALSE(none.IsOpen());
}

TEST(CurrentPackedDateTimeTest, PacksTheClock) {
  testing::RunPlatform clock;  // 7 March 1994, 09:05:08
  ScopedPlatform install(clock);
  // Date word: (1994 - 1980) << 9 | 3 << 5 | 7; time word: 9 << 11 | 5 << 5 | 8 / 2.
  EXPECT_EQ(CurrentPackedDateTime(), 0x1C6748A4u);
}

}  // namespace
}  // namespace zok
