#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::LockableElsewhere;
using testing::ScratchDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

// Runs `body` in a child process and answers its exit status (-1 when it died).
template <typename Body>
int InChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(MapErrnoTest, MapsErrnoToDosErrorNumbers) {
  struct Case {
    int error;
    bool writing;
    ErrorCode expected;
  };
  const Case kCases[] = {
      {ENOENT, false, 2},  {ENOTDIR, false, 3}, {EMFILE, false, 4},  {ENFILE, false, 4},
      {EACCES, false, 5},  {EPERM, false, 5},   {EROFS, true, 5},    {EISDIR, false, 5},
      {ETXTBSY, true, 5},  {EBADF, false, 6},   {ENOMEM, false, 8},  {EIO, true, 29},
      {EIO, false, 30},    {ENOSPC, true, 101}, {EDQUOT, true, 101}, {EFBIG, true, 101},
      {EEXIST, false, 31}, {EINVAL, false, 31}, {ELOOP, false, 31},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MapErrno(c.error, c.writing), c.expected) << "errno " << c.error;
  }
}

class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    WriteBytes(dir_ / "MSGINFO.BBS", "");
    WriteBytes(dir_ / "abc.TXT", "");
    WriteBytes(dir_ / "Abc.Txt", "");
    WriteBytes(dir_ / "ABC.txt", "");
    fs::create_directories(dir_ / "My BBS");
    WriteBytes(dir_ / "My BBS/Users.bbs", "");
    fs::create_directories(dir_ / "Sub/deep");
    WriteBytes(dir_ / "Sub/deep/File.Dat", "");
  }

  ScratchDir dir_;
};

TEST_F(ResolvePathTest, MatchesComponentsWithoutRegardToCase) {
  struct Case {
    const char* path;  // below the temporary directory
    const char* expected;
  };
  const Case kCases[] = {
      {"/MsgInfo.Bbs", "/MSGINFO.BBS"},
      {"\\msginfo.bbs", "/MSGINFO.BBS"},
      {"/MSGINFO.BBS", "/MSGINFO.BBS"},
      {"/abc.txt", "/ABC.txt"},  // the byte-wise smallest of three matches
      {"/Abc.Txt", "/Abc.Txt"},  // exact spelling first
      {"/abc.TXT", "/abc.TXT"},
      {"\\my bbs\\USERS.BBS", "/My BBS/Users.bbs"},
      {"\\my bbs\\", "/My BBS/"},
      {"\\SUB\\DEEP\\file.dat", "/Sub/deep/File.Dat"},
      {"/sub/./DEEP/../deep/FILE.DAT", "/Sub/./deep/../deep/File.Dat"},
      {"/New.Dat", "/New.Dat"},
      {"\\NoDir\\msginfo.bbs", "/NoDir/msginfo.bbs"},  // nothing below a missing one
      {"/My0BBS/users.bbs", "/My0BBS/users.bbs"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(RealPlatform().ResolvePath(dir_.path() + c.path), dir_.path() + c.expected) << c.path;
  }
}

TEST_F(ResolvePathTest, ResolvesRelativePaths) {
  std::error_code ignored;
  fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  EXPECT_EQ(RealPlatform().ResolvePath("msginfo.bbs"), "MSGINFO.BBS");
  EXPECT_EQ(RealPlatform().ResolvePath(".\\MY BBS\\users.BBS"), "./My BBS/Users.bbs");
  EXPECT_EQ(RealPlatform().ResolvePath("sub\\..\\Sub\\Deep"), "Sub/../Sub/deep");
  EXPECT_EQ(RealPlatform().ResolvePath(""), "");
  fs::current_path(previous, ignored);
}

TEST_F(ResolvePathTest, OpenAndStatFindFilesWhateverTheCase) {
  Platform& platform = RealPlatform();
  File file;
  ASSERT_EQ(platform.OpenFile(dir_.path() + "\\my bbs\\USERS.BBS", OpenMode::kReadWrite, &file),
            kOk);
  EXPECT_EQ(file.WriteAt(0, "abc", 3), kOk);
  EXPECT_EQ(file.Close(), kOk);
  FileInfo info = platform.Stat(dir_ / "My BBS/Users.bbs");
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.isRegular);
  EXPECT_EQ(info.size, 3);
  EXPECT_TRUE(platform.Stat(dir_.path() + "\\MY BBS").isDirectory);
  EXPECT_FALSE(platform.Stat(dir_.path() + "\\MY BBS").isRegular);
}

bool DescriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(PlatformTest, OpenErrorsAreDosNumbers) {
  ScratchDir dir;
  WriteBytes(dir / "file", "x");
  Platform& platform = RealPlatform();
  File file;
  EXPECT_EQ(platform.OpenFile(dir / "missing", OpenMode::kReadOnly, &file), kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(platform.OpenFile(dir / "nodir/file", OpenMode::kReadOnly, &file), kPathNotFound);
  EXPECT_EQ(platform.OpenFile(dir / "nodir/file", OpenMode::kCreate, &file), kPathNotFound);
  EXPECT_EQ(platform.OpenFile(dir / "file/below", OpenMode::kReadOnly, &file), kPathNotFound);
  EXPECT_EQ(platform.OpenFile(dir.path(), OpenMode::kReadWrite, &file), kAccessDenied);
  EXPECT_EQ(platform.Remove(dir / "missing"), kFileNotFound);
  EXPECT_EQ(platform.Remove(dir / "nodir/file"), kPathNotFound);
}

// A FIFO nobody writes to would hold a read-only open (and every read) for ever, and a
// device like /dev/zero never ends: only a regular file is opened, and finding out
// never blocks. The log alone may be such a file.
TEST(PlatformTest, OnlyRegularFilesOpenAndTheCheckNeverBlocks) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directories(dir / "directory");
  testing::RunPlatform spy;  // sees the descriptors the real platform gives out
  ScopedPlatform install(spy);
  const std::size_t descriptorsBefore = OpenDescriptorCount();
  const OpenMode kModes[] = {OpenMode::kReadOnly, OpenMode::kReadWrite, OpenMode::kCreate,
                             OpenMode::kAppend};
  for (const char* name : {"fifo", "zero", "directory"}) {
    for (OpenMode mode : kModes) {
      File file;
      EXPECT_EQ(spy.OpenFile(dir / name, mode, &file), kAccessDenied)
          << name << " mode " << static_cast<int>(mode);
      EXPECT_FALSE(file.IsOpen());
    }
  }
  EXPECT_EQ(spy.callCounts[testing::PlatformCall::kClose], 0);  // refused inside the platform, its descriptor closed there
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  File log;
  ASSERT_EQ(spy.OpenFile(dir / "fifo", OpenMode::kAppendAnyKind, &log), kOk);
  // Writes wait again rather than fail: the platform cleared O_NONBLOCK after the open.
  EXPECT_EQ(::fcntl(spy.lastHandle, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(spy.lastHandle, F_GETFL) & O_APPEND, 0);
  EXPECT_EQ(log.Append("line\r\n", 6), kOk);
  EXPECT_EQ(log.Close(), kOk);
  ASSERT_EQ(spy.OpenFile("/dev/null", OpenMode::kAppendAnyKind, &log), kOk);
  EXPECT_EQ(log.Append("x", 1), kOk);
}

TEST(PlatformTest, DescriptorsAreCloseOnExecAndCreatedFilesFollowTheUmask) {
  ScratchDir dir;
  testing::RunPlatform spy;  // sees the descriptors the real platform gives out
  ScopedPlatform install(spy);
  mode_t previousMask = ::umask(022);
  File file;
  ASSERT_EQ(spy.OpenFile(dir / "new", OpenMode::kCreate, &file), kOk);
  ::umask(previousMask);
  EXPECT_NE(::fcntl(spy.lastHandle, F_GETFD) & FD_CLOEXEC, 0);
  // A regular file keeps the O_NONBLOCK of the open: it means nothing to a regular
  // file's reads and writes, and clearing it would cost a call for every open.
  EXPECT_NE(::fcntl(spy.lastHandle, F_GETFL) & O_NONBLOCK, 0);
  struct stat info;
  ASSERT_EQ(::fstat(spy.lastHandle, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(file.Close(), kOk);

  ASSERT_EQ(spy.OpenFile(dir / "new", OpenMode::kReadOnly, &file), kOk);
  EXPECT_NE(::fcntl(spy.lastHandle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(file.Close(), kOk);
}

// A File owns its descriptor: it is closed exactly once, by Close, by the destructor
// or by assigning over it, and a moved-from File holds nothing.
TEST(PlatformTest, FileClosesItsDescriptorExactlyOnce) {
  ScratchDir dir;
  WriteBytes(dir / "file", "abc");
  testing::RunPlatform spy;  // sees the descriptors the real platform gives out
  ScopedPlatform install(spy);
  int first = -1;
  {
    File file;
    ASSERT_EQ(spy.OpenFile(dir / "file", OpenMode::kReadOnly, &file), kOk);
    first = spy.lastHandle;
    File moved(std::move(file));
    EXPECT_FALSE(file.IsOpen());  // NOLINT(bugprone-use-after-move): the contract
    EXPECT_EQ(file.Close(), kOk);
    EXPECT_EQ(spy.callCounts[testing::PlatformCall::kClose], 0);
    char byte = 0;
    std::size_t got = 0;
    EXPECT_EQ(moved.ReadAt(1, &byte, 1, &got), kOk);
    EXPECT_EQ(byte, 'b');
    EXPECT_EQ(file.ReadAt(0, &byte, 1, &got), kInvalidHandle);
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(spy.OpenFile(dir / "file", OpenMode::kReadOnly, &file), kOk);
    moved = std::move(file);  // closes what `moved` held
    EXPECT_EQ(spy.callCounts[testing::PlatformCall::kClose], 1);
    EXPECT_FALSE(DescriptorIsOpen(first));
  }
  EXPECT_EQ(spy.callCounts[testing::PlatformCall::kClose], 2);
  EXPECT_FALSE(DescriptorIsOpen(spy.lastHandle));

  File file;
  ASSERT_EQ(spy.OpenFile(dir / "file", OpenMode::kReadOnly, &file), kOk);
  ASSERT_EQ(spy.OpenFile(dir / "file", OpenMode::kReadOnly, &file), kOk);  // reopened
  EXPECT_EQ(spy.callCounts[testing::PlatformCall::kClose], 3);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(spy.callCounts[testing::PlatformCall::kClose], 4);
  EXPECT_EQ(file.Sync(), kInvalidHandle);
  EXPECT_EQ(file.Lock(0, 1), kInvalidHandle);
}

TEST(PlatformTest, CreateEmptiesAnExistingFile) {
  ScratchDir dir;
  WriteBytes(dir / "file", "old contents");
  File file;
  ASSERT_EQ(RealPlatform().OpenFile(dir / "file", OpenMode::kCreate, &file), kOk);
  std::int64_t size = -1;
  EXPECT_EQ(file.Size(&size), kOk);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(file.Close(), kOk);
}

TEST(PlatformTest, ExclusiveCreateRefusesAnythingAlreadyThere) {
  ScratchDir dir;
  WriteBytes(dir / "file", "keep");
  fs::create_symlink(dir / "target", dir / "link");  // dangling
  Platform& platform = RealPlatform();
  File file;
  EXPECT_NE(platform.OpenFile(dir / "file", OpenMode::kCreateExclusive, &file), kOk);
  EXPECT_NE(platform.OpenFile(dir / "link", OpenMode::kCreateExclusive, &file), kOk);
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_EQ(fs::file_size(dir / "file"), 4u);
}

TEST(PlatformTest, ReadWriteAppendAndTruncate) {
  ScratchDir dir;
  Platform& platform = RealPlatform();
  File file;
  ASSERT_EQ(platform.OpenFile(dir / "file", OpenMode::kCreate, &file), kOk);
  ASSERT_EQ(file.WriteAt(4, "WXYZ", 4), kOk);
  char buffer[16] = {};
  std::size_t got = 99;
  ASSERT_EQ(file.ReadAt(0, buffer, sizeof(buffer), &got), kOk);
  EXPECT_EQ(got, 8u);  // short only at the end, the hole reads as zeros
  EXPECT_EQ(std::string(buffer, got), std::string("\0\0\0\0WXYZ", 8));
  ASSERT_EQ(file.ReadAt(100, buffer, sizeof(buffer), &got), kOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(file.Truncate(6), kOk);
  EXPECT_EQ(file.Sync(), kOk);
  EXPECT_EQ(file.Close(), kOk);

  ASSERT_EQ(platform.OpenFile(dir / "file", OpenMode::kAppend, &file), kOk);
  ASSERT_EQ(file.Append("end", 3), kOk);
  std::int64_t size = 0;
  EXPECT_EQ(file.Size(&size), kOk);
  EXPECT_EQ(size, 9);
  ASSERT_EQ(file.ReadAt(4, buffer, sizeof(buffer), &got), kOk);
  EXPECT_EQ(std::string(buffer, got), "WXend");
  EXPECT_EQ(file.Close(), kOk);

  ASSERT_EQ(platform.OpenFile(dir / "file", OpenMode::kReadOnly, &file), kOk);
  EXPECT_EQ(file.WriteAt(0, "x", 1), kInvalidHandle);
  EXPECT_EQ(file.Close(), kOk);
}

TEST(PlatformTest, StatRemoveAndRename) {
  ScratchDir dir;
  WriteBytes(dir / "A.TMP", "12345");
  WriteBytes(dir / "B.DAT", "old");
  Platform& platform = RealPlatform();
  EXPECT_FALSE(platform.Stat(dir / "none").exists);
  FileInfo directory = platform.Stat(dir.path());
  EXPECT_TRUE(directory.exists);
  EXPECT_TRUE(directory.isDirectory);

  EXPECT_EQ(platform.Rename(dir / "a.tmp", dir / "b.dat"), kOk);
  EXPECT_FALSE(fs::exists(dir / "A.TMP"));
  EXPECT_EQ(fs::file_size(dir / "B.DAT"), 5u);  // replaced, not created beside it
  EXPECT_FALSE(fs::exists(dir / "b.dat"));
  EXPECT_EQ(platform.Remove(dir / "b.DAT"), kOk);
  EXPECT_FALSE(fs::exists(dir / "B.DAT"));
}

// A file held open between two uses must be found again when another program renames
// it to another spelling, and refused when the name now leads to a new file or none:
// writing on through the old descriptor would put data where nobody reads it.
TEST(PlatformTest, SizeThroughNameTellsTheOpenFileFromOneInItsPlace) {
  for (const bool remembering : {false, true}) {
    SCOPED_TRACE(remembering ? "names remembered" : "names resolved every time");
    ScratchDir dir;
    WriteBytes(dir / "MSGHDR.BBS", "12345");
    Platform& platform = RealPlatform();
    platform.RememberNames(remembering);
    File file;
    ASSERT_EQ(platform.OpenFile(dir / "MSGHDR.BBS", OpenMode::kReadWrite, &file), kOk);
    std::int64_t size = 0;
    EXPECT_EQ(file.SizeThroughName(dir / "MSGHDR.BBS", &size), kOk);
    EXPECT_EQ(size, 5);
    ASSERT_EQ(file.WriteAt(5, "67", 2), kOk);
    EXPECT_EQ(file.SizeThroughName(dir / "MSGHDR.BBS", &size), kOk);
    EXPECT_EQ(size, 7);

    fs::rename(dir / "MSGHDR.BBS", dir / "msghdr.bbs");
    size = 0;
    EXPECT_EQ(file.SizeThroughName(dir / "MSGHDR.BBS", &size), kOk);
    EXPECT_EQ(size, 7);

    WriteBytes(dir / "NEW.BBS", "1");
    fs::rename(dir / "NEW.BBS", dir / "msghdr.bbs");
    EXPECT_EQ(file.SizeThroughName(dir / "MSGHDR.BBS", &size), kFileReplaced);
    fs::remove(dir / "msghdr.bbs");
    EXPECT_EQ(file.SizeThroughName(dir / "MSGHDR.BBS", &size), kFileReplaced);
    EXPECT_EQ(file.SizeThroughName(dir / "gone/MSGHDR.BBS", &size), kFileReplaced);
    platform.RememberNames(false);
  }
}

TEST(PlatformTest, LinkTargetFollowsTheWholeChain) {
  ScratchDir dir;
  fs::create_directories(dir / "real/deeper");
  WriteBytes(dir / "real/deeper/LIST.TXT", "x");
  fs::create_symlink("deeper/LIST.TXT", dir / "real/hop");      // relative to its directory
  fs::create_symlink(dir / "real/hop", dir / "first");          // absolute
  fs::create_symlink("real/deeper/MISSING", dir / "dangling");  // leads nowhere yet
  fs::create_symlink("loop", dir / "loop");
  Platform& platform = RealPlatform();
  EXPECT_EQ(platform.LinkTarget(dir / "first"), dir / "real/deeper/LIST.TXT");
  EXPECT_EQ(platform.LinkTarget(dir.path() + "\\FIRST"), dir / "real/deeper/LIST.TXT");
  EXPECT_EQ(platform.LinkTarget(dir / "dangling"), dir / "real/deeper/MISSING");
  EXPECT_EQ(platform.LinkTarget(dir / "real/deeper/list.txt"), dir / "real/deeper/LIST.TXT");
  EXPECT_EQ(platform.LinkTarget(dir / "none"), dir / "none");
  EXPECT_EQ(platform.LinkTarget(dir / "loop"), dir / "loop");  // gives up, never hangs
}

TEST(PlatformTest, CreateUniqueFileMakesNewFilesInTheDirectory) {
  ScratchDir dir;
  Platform& platform = RealPlatform();
  std::string first;
  std::string second;
  File file1;
  File file2;
  ASSERT_EQ(platform.OpenNewUniqueFile(dir.path(), &first, &file1), kOk);
  ASSERT_EQ(platform.OpenNewUniqueFile(dir.path() + "\\", &second, &file2), kOk);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(dir.path() + "\\", 0), 0u);
  EXPECT_TRUE(fs::exists(platform.ResolvePath(first)));
  EXPECT_TRUE(fs::exists(platform.ResolvePath(second)));
  EXPECT_EQ(file1.WriteAt(0, "x", 1), kOk);
  EXPECT_EQ(file1.Close(), kOk);
  EXPECT_EQ(file2.Close(), kOk);

  std::string none;
  File file;
  EXPECT_EQ(platform.OpenNewUniqueFile(dir / "nodir", &none, &file), kPathNotFound);
  EXPECT_FALSE(file.IsOpen());
}

// An open-file-description lock must survive this process opening and closing another
// descriptor of the same file; a classic fcntl lock would be gone after that close.
TEST(PlatformTest, LockSurvivesClosingAnotherDescriptorOfTheFile) {
  ScratchDir dir;
  const std::string path = dir / "MSGINFO.BBS";
  WriteBytes(path, std::string(406, '\0'));
  Platform& platform = RealPlatform();
  File file;
  ASSERT_EQ(platform.OpenFile(path, OpenMode::kReadWrite, &file), kOk);
  ASSERT_EQ(file.Lock(406, 2), kOk);
  File other;
  ASSERT_EQ(platform.OpenFile(path, OpenMode::kReadOnly, &other), kOk);
  ASSERT_EQ(other.Close(), kOk);

  auto lockInChild = [&] {
    File childFile;
    if (RealPlatform().OpenFile(path, OpenMode::kReadWrite, &childFile) != kOk) return 1;
    return static_cast<int>(childFile.Lock(407, 1));
  };
  EXPECT_EQ(InChild(lockInChild), kLockViolation);
  EXPECT_FALSE(LockableElsewhere(path, 406, 1));

  ASSERT_EQ(file.Unlock(406, 2), kOk);
  EXPECT_EQ(InChild(lockInChild), kOk);
  EXPECT_EQ(file.Close(), kOk);
}

// The lock system call as a kernel or file system without OFD locks answers it: every
// OFD call answers `ofdError`; classic calls are real, and counted.
int ofdError = 0;
int classicCalls = 0;

int FakeLockCall(int fd, bool classic, bool lock, std::int64_t start, std::int64_t length) {
  if (!classic) return ofdError;
  ++classicCalls;
  struct flock request = {};
  request.l_type = lock ? F_WRLCK : F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  request.l_len = length;
  return ::fcntl(fd, F_SETLK, &request) == 0 ? 0 : errno;
}

class ScopedLockCall {
 public:
  explicit ScopedLockCall(LockCall call) : previous_(SetLockCallForTesting(call)) {}
  ~ScopedLockCall() { SetLockCallForTesting(previous_); }

 private:
  LockCall previous_;
};

// A kernel without OFD locks answers EINVAL: the lock falls back to a classic record
// lock, which other processes see, and never to "no lock". Only a file system without
// locks (ENOLCK, EOPNOTSUPP) goes on unlocked, as DOS without file sharing support.
TEST(PlatformTest, LockFallsBackToAClassicLockOnlyWithoutOfdSupport) {
  ScratchDir dir;
  const std::string path = dir / "MSGINFO.BBS";
  WriteBytes(path, std::string(406, '\0'));
  ScopedLockCall fake(FakeLockCall);
  struct Case {
    int ofdError;
    ErrorCode expected;
    bool classicTried;
    bool heldAfterwards;
  };
  const Case kCases[] = {
      {EINVAL, kOk, true, true},
      {ENOLCK, kOk, false, false},
      {EOPNOTSUPP, kOk, false, false},
      {EAGAIN, kLockViolation, false, false},
      {EACCES, kLockViolation, false, false},
      {EBADF, kInvalidHandle, false, false},
  };
  for (const Case& c : kCases) {
    ofdError = c.ofdError;
    classicCalls = 0;
    File file;
    ASSERT_EQ(RealPlatform().OpenFile(path, OpenMode::kReadWrite, &file), kOk);
    EXPECT_EQ(file.Lock(406, 2), c.expected) << "errno " << c.ofdError;
    EXPECT_EQ(classicCalls > 0, c.classicTried) << "errno " << c.ofdError;
    EXPECT_EQ(!LockableElsewhere(path, 407, 1), c.heldAfterwards) << "errno " << c.ofdError;
    if (c.heldAfterwards) {
      EXPECT_EQ(file.Unlock(406, 2), kOk);
      EXPECT_TRUE(LockableElsewhere(path, 407, 1));
    }
  }

  // Another holder's classic lock refuses the fallback as it refuses an OFD lock.
  ofdError = EINVAL;
  testing::ForeignLock foreign(path, 406, 1);
  ASSERT_TRUE(foreign.held());
  File file;
  ASSERT_EQ(RealPlatform().OpenFile(path, OpenMode::kReadWrite, &file), kOk);
  EXPECT_EQ(file.Lock(406, 2), kLockViolation);
}

TEST(ScopedPlatformTest, InstallsAndRestores) {
  EXPECT_EQ(&Platform::Get(), &RealPlatform());
  testing::RunPlatform outer;
  {
    ScopedPlatform installOuter(outer);
    EXPECT_EQ(&Platform::Get(), &outer);
    EXPECT_EQ(Platform::Get().Now().year, 1994);
    testing::RunPlatform inner;
    {
      ScopedPlatform installInner(inner);
      EXPECT_EQ(&Platform::Get(), &inner);
    }
    EXPECT_EQ(&Platform::Get(), &outer);
  }
  EXPECT_EQ(&Platform::Get(), &RealPlatform());
}

TEST(PlatformTest, CommitsTheDirectoryThatHoldsAName) {
  ScratchDir dir;
  Platform& platform = RealPlatform();
  WriteBytes(dir / "zok.dat", "94-03-07\r\n");
  // The name need not exist: a removal is committed after the file has gone.
  for (const std::string& name : {dir / "zok.dat", dir / "gone.tmp"}) {
    EXPECT_EQ(platform.SyncDirectoryOf(name), kOk) << name;
  }
  EXPECT_EQ(platform.SyncDirectoryOf(dir / "nodir/zok.dat"), kPathNotFound);
}

}  // namespace

}  // namespace zok
