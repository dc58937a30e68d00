#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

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
  int fd = -1;
  ASSERT_EQ(platform.Open(dir_.path() + "\\my bbs\\USERS.BBS", OpenMode::kReadWrite, &fd), kOk);
  EXPECT_EQ(platform.WriteAt(fd, 0, "abc", 3), kOk);
  EXPECT_EQ(platform.Close(fd), kOk);
  FileInfo info = platform.Stat(dir_ / "My BBS/Users.bbs");
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, 3);
  EXPECT_TRUE(platform.Stat(dir_.path() + "\\MY BBS").isDirectory);
}

TEST(PlatformTest, OpenErrorsAreDosNumbers) {
  ScratchDir dir;
  WriteBytes(dir / "file", "x");
  Platform& platform = RealPlatform();
  int fd = -1;
  EXPECT_EQ(platform.Open(dir / "missing", OpenMode::kReadOnly, &fd), kFileNotFound);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(platform.Open(dir / "nodir/file", OpenMode::kReadOnly, &fd), kPathNotFound);
  EXPECT_EQ(platform.Open(dir / "nodir/file", OpenMode::kCreate, &fd), kPathNotFound);
  EXPECT_EQ(platform.Open(dir / "file/below", OpenMode::kReadOnly, &fd), kPathNotFound);
  EXPECT_EQ(platform.Open(dir.path(), OpenMode::kReadWrite, &fd), kAccessDenied);
  EXPECT_EQ(platform.Remove(dir / "missing"), kFileNotFound);
  EXPECT_EQ(platform.Remove(dir / "nodir/file"), kPathNotFound);
}

TEST(PlatformTest, DescriptorsAreCloseOnExecAndCreatedFilesFollowTheUmask) {
  ScratchDir dir;
  Platform& platform = RealPlatform();
  mode_t previousMask = ::umask(022);
  int fd = -1;
  ASSERT_EQ(platform.Open(dir / "new", OpenMode::kCreate, &fd), kOk);
  ::umask(previousMask);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  struct stat info;
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(platform.Close(fd), kOk);

  ASSERT_EQ(platform.Open(dir / "new", OpenMode::kReadOnly, &fd), kOk);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(platform.Close(fd), kOk);
}

TEST(PlatformTest, CreateEmptiesAnExistingFile) {
  ScratchDir dir;
  WriteBytes(dir / "file", "old contents");
  Platform& platform = RealPlatform();
  int fd = -1;
  ASSERT_EQ(platform.Open(dir / "file", OpenMode::kCreate, &fd), kOk);
  std::int64_t size = -1;
  EXPECT_EQ(platform.Size(fd, &size), kOk);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(platform.Close(fd), kOk);
}

TEST(PlatformTest, ExclusiveCreateRefusesAnythingAlreadyThere) {
  ScratchDir dir;
  WriteBytes(dir / "file", "keep");
  fs::create_symlink(dir / "target", dir / "link");  // dangling
  Platform& platform = RealPlatform();
  int fd = -1;
  EXPECT_NE(platform.Open(dir / "file", OpenMode::kCreateExclusive, &fd), kOk);
  EXPECT_NE(platform.Open(dir / "link", OpenMode::kCreateExclusive, &fd), kOk);
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_EQ(fs::file_size(dir / "file"), 4u);
}

TEST(PlatformTest, ReadWriteAppendAndTruncate) {
  ScratchDir dir;
  Platform& platform = RealPlatform();
  int fd = -1;
  ASSERT_EQ(platform.Open(dir / "file", OpenMode::kCreate, &fd), kOk);
  ASSERT_EQ(platform.WriteAt(fd, 4, "WXYZ", 4), kOk);
  char buffer[16] = {};
  std::size_t got = 99;
  ASSERT_EQ(platform.ReadAt(fd, 0, buffer, sizeof(buffer), &got), kOk);
  EXPECT_EQ(got, 8u);  // short only at the end, the hole reads as zeros
  EXPECT_EQ(std::string(buffer, got), std::string("\0\0\0\0WXYZ", 8));
  ASSERT_EQ(platform.ReadAt(fd, 100, buffer, sizeof(buffer), &got), kOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(platform.Truncate(fd, 6), kOk);
  EXPECT_EQ(platform.Sync(fd), kOk);
  EXPECT_EQ(platform.Close(fd), kOk);

  ASSERT_EQ(platform.Open(dir / "file", OpenMode::kAppend, &fd), kOk);
  ASSERT_EQ(platform.Append(fd, "end", 3), kOk);
  std::int64_t size = 0;
  EXPECT_EQ(platform.Size(fd, &size), kOk);
  EXPECT_EQ(size, 9);
  ASSERT_EQ(platform.ReadAt(fd, 4, buffer, sizeof(buffer), &got), kOk);
  EXPECT_EQ(std::string(buffer, got), "WXend");
  EXPECT_EQ(platform.Close(fd), kOk);

  ASSERT_EQ(platform.Open(dir / "file", OpenMode::kReadOnly, &fd), kOk);
  EXPECT_EQ(platform.WriteAt(fd, 0, "x", 1), kInvalidHandle);
  EXPECT_EQ(platform.Close(fd), kOk);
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

TEST(PlatformTest, CreateUniqueFileMakesNewFilesInTheDirectory) {
  ScratchDir dir;
  Platform& platform = RealPlatform();
  std::string first;
  std::string second;
  int fd1 = -1;
  int fd2 = -1;
  ASSERT_EQ(platform.CreateUniqueFile(dir.path(), &first, &fd1), kOk);
  ASSERT_EQ(platform.CreateUniqueFile(dir.path() + "\\", &second, &fd2), kOk);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(dir.path() + "\\", 0), 0u);
  EXPECT_TRUE(fs::exists(platform.ResolvePath(first)));
  EXPECT_TRUE(fs::exists(platform.ResolvePath(second)));
  EXPECT_EQ(platform.WriteAt(fd1, 0, "x", 1), kOk);
  EXPECT_EQ(platform.Close(fd1), kOk);
  EXPECT_EQ(platform.Close(fd2), kOk);

  std::string none;
  int fd = -1;
  EXPECT_EQ(platform.CreateUniqueFile(dir / "nodir", &none, &fd), kPathNotFound);
  EXPECT_EQ(fd, -1);
}

// An open-file-description lock must survive this process opening and closing another
// descriptor of the same file; a classic fcntl lock would be gone after that close.
TEST(PlatformTest, LockSurvivesClosingAnotherDescriptorOfTheFile) {
  ScratchDir dir;
  const std::string path = dir / "MSGINFO.BBS";
  WriteBytes(path, std::string(406, '\0'));
  Platform& platform = RealPlatform();
  int fd = -1;
  ASSERT_EQ(platform.Open(path, OpenMode::kReadWrite, &fd), kOk);
  ASSERT_EQ(platform.LockRange(fd, 406, 2), kOk);
  int other = -1;
  ASSERT_EQ(platform.Open(path, OpenMode::kReadOnly, &other), kOk);
  ASSERT_EQ(platform.Close(other), kOk);

  auto lockInChild = [&] {
    int childFd = -1;
    if (RealPlatform().Open(path, OpenMode::kReadWrite, &childFd) != kOk) return 1;
    return static_cast<int>(RealPlatform().LockRange(childFd, 407, 1));
  };
  EXPECT_EQ(InChild(lockInChild), kLockViolation);
  auto classicLockInChild = [&] {
    int childFd = ::open(path.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 406;
    lock.l_len = 1;
    bool refused = ::fcntl(childFd, F_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES);
    return refused ? 0 : 1;
  };
  EXPECT_EQ(InChild(classicLockInChild), 0);

  ASSERT_EQ(platform.UnlockRange(fd, 406, 2), kOk);
  EXPECT_EQ(InChild(lockInChild), kOk);
  EXPECT_EQ(platform.Close(fd), kOk);
}

class FakeClock : public PlatformWrapper {
 public:
  FakeClock() : PlatformWrapper(RealPlatform()) {}
  DateTimeParts Now() override { return DateTimeParts{1994, 3, 7, 9, 5, 8, 1}; }
};

TEST(ScopedPlatformTest, InstallsAndRestores) {
  EXPECT_EQ(&Platform::Get(), &RealPlatform());
  FakeClock outer;
  {
    ScopedPlatform installOuter(outer);
    EXPECT_EQ(&Platform::Get(), &outer);
    EXPECT_EQ(Platform::Get().Now().year, 1994);
    FakeClock inner;
    {
      ScopedPlatform installInner(inner);
      EXPECT_EQ(&Platform::Get(), &inner);
    }
    EXPECT_EQ(&Platform::Get(), &outer);
  }
  EXPECT_EQ(&Platform::Get(), &RealPlatform());
}

}  // namespace
}  // namespace zok
