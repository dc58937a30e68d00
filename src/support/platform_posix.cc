// The real platform on Linux. Nothing else in the program includes a POSIX header.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/platform.h"

namespace zok {

ErrorCode MapErrno(int error, bool writing) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kOutOfMemory;
    case EIO:
      return writing ? kWriteFault : kReadFault;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:
      return kGeneralFailure;
  }
}

namespace {

constexpr std::uint32_t kNfsMagic = 0x6969;
constexpr std::uint32_t kSmbMagic = 0x517B;
constexpr std::uint32_t kCifsMagic = 0xFF534D42;
constexpr std::uint32_t kSmb2Magic = 0xFE534D42;

constexpr int kUniqueNameAttempts = 100;
// A new unique file is "ZOK", five of these characters and ".TMP": a name of DOS's 8.3
// form, which no file of the BBS itself has.
constexpr char kUniqueNameChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kUniquePrefix = "ZOK";
constexpr std::size_t kUniqueRandomChars = 5;
constexpr std::string_view kUniqueSuffix = ".TMP";

bool IsUniqueFileName(std::string_view name) {
  if (name.size() != kUniquePrefix.size() + kUniqueRandomChars + kUniqueSuffix.size() ||
      !name.starts_with(kUniquePrefix) || !name.ends_with(kUniqueSuffix)) {
    return false;
  }
  const std::string_view chars = kUniqueNameChars;
  for (char c : name.substr(kUniquePrefix.size(), kUniqueRandomChars)) {
    if (chars.find(c) == std::string_view::npos) return false;
  }
  return true;
}
constexpr int kStandardDescriptors = 3;  // standard input, output and error
constexpr int kMaxLinkHops = 40;         // as the kernel's own limit (ELOOP)

// What a failed lock call means: a range held by someone else is a lock violation,
// and a file system that cannot lock at all behaves like DOS without file sharing
// support, where every lock succeeds.
ErrorCode MapLockErrno(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES:
      return kLockViolation;
    case ENOLCK:
    case EOPNOTSUPP:
      return kOk;
    default:
      return MapErrno(error);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// errno tells a missing file and a missing directory apart no better than ENOENT;
// DOS answers 3 for the latter, so look at the directory part.
ErrorCode MapPathErrno(int error, const std::string& fsPath, bool writing = false) {
  if (error == ENOENT) {
    std::size_t slash = fsPath.find_last_of('/');
    if (slash != std::string::npos) {
      std::string parent = slash == 0 ? std::string("/") : fsPath.substr(0, slash);
      if (!IsDirectory(parent)) return kPathNotFound;
    }
  }
  return MapErrno(error, writing);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The byte-wise smallest entry of `directory` equal to `name` without regard to
// ASCII case, so that the choice does not depend on the order readdir happens to give.
bool FindNoCase(const std::string& directory, std::string_view name, std::string* match) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (!EqualNoCase(entryName, name)) continue;
    if (!found || entryName < *match) *match = std::string(entryName);
    found = true;
  }
  ::closedir(dir);
  return found;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadOnly:
      return O_RDONLY;
    case OpenMode::kReadWrite:
      return O_RDWR;
    case OpenMode::kCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kCreateExclusive:
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::kAppend:
    case OpenMode::kAppendAnyKind:
      return O_RDWR | O_APPEND;
  }
  return O_RDONLY;
}

// A file the superuser just created belongs to root, and the BBS's own user, who runs
// every other night, could then not open or replace it. It goes to the owner and group
// of its directory instead, which are the BBS's. Nothing to do when they are root's.
void GiveToDirectoryOwner(int fd, const std::string& fsPath) {
  if (::geteuid() != 0) return;
  const std::size_t slash = fsPath.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : fsPath.substr(0, slash == 0 ? 1 : slash);
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return;
  if (info.st_uid == 0 && info.st_gid == 0) return;
  // A file that cannot be given away stays root's, as it was; the run goes on.
  (void)::fchown(fd, info.st_uid, info.st_gid);
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Byte-range locks are open-file-description locks, not the classic fcntl locks.
// A classic lock belongs to the process and inode, and the process loses all of them
// as soon as it closes any descriptor of the file, even one opened much later by a
// helper that only wanted to read a few bytes. A message base lock held across such a
// helper would silently vanish while we still write. An OFD lock belongs to the open
// file description it was taken on and lives until that description is closed, and it
// still conflicts with other processes' classic locks, so we serialise with DOS
// emulators and Samba whichever kind they use. flock(2) conflicts with neither and is
// therefore never used.
int RealLockCall(int fd, bool classic, bool lock, std::int64_t start, std::int64_t length) {
  struct flock request = {};
  request.l_type = lock ? F_WRLCK : F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(start);
  request.l_len = static_cast<off_t>(length);
  request.l_pid = 0;  // required for OFD locks
  int result;
  do {
    result = ::fcntl(fd, classic ? F_SETLK : F_OFD_SETLK, &request);
  } while (result < 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

LockCall lockCall = RealLockCall;

// A kernel without OFD locks (before Linux 3.15) answers EINVAL. A classic lock is then
// the best there is, and far better than none: a lock that silently succeeds lets two
// writers scramble a shared base. Only a file system without any locks (ENOLCK,
// EOPNOTSUPP) goes on unlocked, as DOS without file sharing support does.
ErrorCode SetLock(int fd, bool lock, std::int64_t start, std::int64_t length) {
  int error = lockCall(fd, false, lock, start, length);
  if (error == EINVAL) error = lockCall(fd, true, lock, start, length);
  return error == 0 ? kOk : MapLockErrno(error);
}

// Places all `count` bytes through `put`, one write(2)-like call at a time that may
// place fewer, going on after EINTR and short counts; a call that places nothing means
// the disk is full.
template <typename Put>
ErrorCode WriteAll(const void* buffer, std::size_t count, Put put) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = put(bytes + done, count - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno, true);
    }
    if (n == 0) return kDiskFull;
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

class PosixPlatform final : public Platform {
 public:
  std::string ResolvePath(std::string_view path) override {
    std::string unixPath(path);
    for (char& c : unixPath) {
      if (c == '\\') c = '/';
    }
    std::string result;
    std::size_t begin = 0;
    if (!unixPath.empty() && unixPath[0] == '/') {
      result.push_back('/');
      begin = 1;
    }
    bool missing = false;  // once a component is missing, nothing below it can exist
    while (begin <= unixPath.size()) {
      std::size_t end = unixPath.find('/', begin);
      if (end == std::string::npos) end = unixPath.size();
      std::string_view component(unixPath.data() + begin, end - begin);
      std::string name(component);
      if (!missing && !component.empty() && component != "." && component != "..") {
        struct stat info;
        if (::lstat((result + name).c_str(), &info) != 0) {
          std::string match;
          if (FindNoCase(result.empty() ? std::string(".") : result, component, &match)) {
            name = match;
          } else {
            missing = true;
          }
        }
      }
      result += name;
      if (end == unixPath.size()) break;
      result += '/';
      begin = end + 1;
    }
    return result;
  }

  std::string LinkTarget(std::string_view path) override {
    std::string current = ResolvePath(path);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
      struct stat info;
      if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
      char target[PATH_MAX];
      const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) break;
      std::string next(target, static_cast<std::size_t>(length));
      // A relative target is relative to the directory that holds the link.
      const std::size_t slash = current.find_last_of('/');
      if (next[0] != '/' && slash != std::string::npos) next = current.substr(0, slash + 1) + next;
      current = next;
    }
    return current;
  }

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    // Non-blocking, so that a FIFO cannot hold the open up waiting for a writer, and
    // checked before anything is read: a FIFO or a device is refused, never read from
    // (a FIFO nobody writes to blocks for ever, /dev/zero never ends).
    const int flags = OpenFlags(mode);
    std::string fsPath;
    bool created = false;
    const int error = ThroughName(path, (flags & O_CREAT) != 0, &fsPath, [&](const std::string& p) {
      struct stat before;
      created = (flags & O_CREAT) != 0 && ::lstat(p.c_str(), &before) != 0;
      *fd = OpenRetrying(p, flags | O_NONBLOCK);
      return *fd < 0 ? errno : 0;
    });
    if (*fd < 0) return MapPathErrno(error, fsPath);
    if (created) GiveToDirectoryOwner(*fd, fsPath);
    identities_.erase(*fd);
    ErrorCode code = kOk;
    if (mode != OpenMode::kCreateExclusive && mode != OpenMode::kAppendAnyKind) {
      struct stat info;
      if (::fstat(*fd, &info) != 0) {
        code = MapErrno(errno);
      } else if (!S_ISREG(info.st_mode)) {
        code = kAccessDenied;  // what DOS answers for a device opened as a file
      } else {
        identities_[*fd] = IdentityOf(info);
      }
    }
    // Writes to a pipe or a terminal (the log) must wait rather than fail. F_SETFL takes
    // only the status flags of `flags`; the access mode and creation flags are ignored.
    // Every other mode has a regular file by now (O_EXCL always creates one), and to a
    // regular file's reads and writes O_NONBLOCK means nothing, so the flag may stay.
    if (code == kOk && mode == OpenMode::kAppendAnyKind && ::fcntl(*fd, F_SETFL, flags) != 0) {
      code = MapErrno(errno);
    }
    if (code != kOk) {
      ::close(*fd);
      *fd = -1;
    }
    return code;
  }

  ErrorCode Close(int fd) override {
    identities_.erase(fd);
    // Never retried: on Linux the descriptor is gone even when close answers EINTR,
    // and a second close could hit a descriptor opened meanwhile.
    if (::close(fd) == 0 || errno == EINTR) return kOk;
    return MapErrno(errno, true);
  }

  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, bytes + done, count - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return MapErrno(errno, false);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    *got = done;
    return kOk;
  }

  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    return WriteAll(buffer, count, [&](const char* bytes, std::size_t left, std::size_t done) {
      return ::pwrite(fd, bytes, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
  }

  ErrorCode Append(int fd, const void* buffer, std::size_t count) override {
    return WriteAll(buffer, count, [&](const char* bytes, std::size_t left, std::size_t) {
      return ::write(fd, bytes, left);
    });
  }

  ErrorCode Size(int fd, std::int64_t* size) override {
    struct stat info;
    if (::fstat(fd, &info) != 0) return MapErrno(errno);
    *size = info.st_size;
    return kOk;
  }

  ErrorCode SizeThroughName(int fd, std::string_view path, std::int64_t* size) override {
    // Known from the open in every mode but two; the rest ask the file once.
    auto known = identities_.find(fd);
    if (known == identities_.end()) {
      struct stat opened;
      if (::fstat(fd, &opened) != 0) return MapErrno(errno);
      known = identities_.emplace(fd, IdentityOf(opened)).first;
    }
    struct stat info;
    std::string fsPath;
    const int error = ThroughName(path, false, &fsPath, [&](const std::string& p) {
      return ::stat(p.c_str(), &info) == 0 ? 0 : errno;
    });
    if (error == ENOENT || error == ENOTDIR) return kFileReplaced;
    if (error != 0) return MapErrno(error);
    if (IdentityOf(info) != known->second) return kFileReplaced;
    *size = info.st_size;
    return kOk;
  }

  ErrorCode Truncate(int fd, std::int64_t size) override {
    int result;
    do {
      result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result < 0 && errno == EINTR);
    return result == 0 ? kOk : MapErrno(errno, true);
  }

  ErrorCode Sync(int fd) override {
    int result;
    do {
      result = ::fdatasync(fd);
    } while (result < 0 && errno == EINTR);
    return result == 0 ? kOk : MapErrno(errno, true);
  }

  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    return SetLock(fd, true, start, length);
  }

  ErrorCode UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
    return SetLock(fd, false, start, length);
  }

  FileInfo Stat(std::string_view path) override {
    FileInfo result;
    struct stat info;
    std::string fsPath;
    const int error = ThroughName(path, false, &fsPath, [&](const std::string& p) {
      return ::stat(p.c_str(), &info) == 0 ? 0 : errno;
    });
    if (error != 0) return result;
    result.exists = true;
    result.isDirectory = S_ISDIR(info.st_mode);
    result.isRegular = S_ISREG(info.st_mode);
    result.size = info.st_size;
    result.owner = info.st_uid;
    result.group = info.st_gid;
    result.mode = info.st_mode & 07777;
    return result;
  }

  ErrorCode ChangeOwner(int fd, std::uint32_t owner, std::uint32_t group) override {
    const auto id = [](std::uint32_t value) {
      return value == kKeepId ? static_cast<uid_t>(-1) : static_cast<uid_t>(value);
    };
    if (::fchown(fd, id(owner), static_cast<gid_t>(id(group))) == 0) return kOk;
    return MapErrno(errno, true);
  }

  ErrorCode ChangeMode(int fd, std::uint32_t mode) override {
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0) return kOk;
    return MapErrno(errno, true);
  }

  bool RunsAsSuperuser() override { return ::geteuid() == 0; }

  std::string AccountName(std::uint32_t id, bool group) override {
    // getpwuid_r and getgrgid_r with a buffer that grows when the entry needs more.
    std::vector<char> buffer(1024);
    while (true) {
      int error;
      if (group) {
        struct group entry;
        struct group* found = nullptr;
        error = ::getgrgid_r(static_cast<gid_t>(id), &entry, buffer.data(), buffer.size(), &found);
        if (error == 0 && found != nullptr) return found->gr_name;
      } else {
        struct passwd entry;
        struct passwd* found = nullptr;
        error = ::getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(), &found);
        if (error == 0 && found != nullptr) return found->pw_name;
      }
      if (error != ERANGE || buffer.size() > 1 << 20) return std::to_string(id);
      buffer.resize(buffer.size() * 2);
    }
  }

  ErrorCode CheckAccess(std::string_view path, AccessKind kind) override {
    const std::string fsPath = ResolvePath(path);
    const int mode = kind == AccessKind::kWrite ? W_OK : R_OK;
    if (::access(fsPath.c_str(), mode) != 0) {
      return MapPathErrno(errno, fsPath, kind == AccessKind::kWrite);
    }
    return kOk;
  }

  std::string AbsolutePath(std::string_view path) override {
    std::string fsPath = ResolvePath(path);
    if (!fsPath.empty() && fsPath.front() == '/') return fsPath;
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return fsPath;
    std::string absolute(cwd);
    ::free(cwd);
    if (fsPath.empty() || fsPath == ".") return absolute;
    if (fsPath.starts_with("./")) fsPath.erase(0, 2);
    return absolute + (absolute.back() == '/' ? "" : "/") + fsPath;
  }

  ErrorCode Remove(std::string_view path) override {
    std::string fsPath;
    const int error = ThroughName(path, false, &fsPath, [](const std::string& p) {
      return ::unlink(p.c_str()) == 0 ? 0 : errno;
    });
    names_.erase(std::string(path));
    return error == 0 ? kOk : MapPathErrno(error, fsPath);
  }

  ErrorCode Rename(std::string_view from, std::string_view to) override {
    // The target is a name that may be new: resolved afresh, as for a creating open.
    const std::string fsTo = ResolvePath(to);
    std::string fsFrom;
    const int error = ThroughName(from, false, &fsFrom, [&](const std::string& p) {
      return ::rename(p.c_str(), fsTo.c_str()) == 0 ? 0 : errno;
    });
    names_.erase(std::string(from));
    names_.erase(std::string(to));
    return error == 0 ? kOk : MapPathErrno(error, fsFrom, true);
  }

  ErrorCode SyncDirectoryOf(std::string_view path) override {
    const std::string fsPath = ResolvePath(path);
    const std::size_t slash = fsPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : fsPath.substr(0, slash == 0 ? 1 : slash);
    int fd;
    do {
      fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // The directory of the path is what is missing here, never the file.
    if (fd < 0) return errno == ENOENT ? kPathNotFound : MapErrno(errno);
    int result;
    do {
      result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    if (error == 0 || error == EINVAL) return kOk;
    return MapErrno(error, true);
  }

  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override {
    std::string fsDirectory = directory.empty() ? std::string() : ResolvePath(directory);
    if (!fsDirectory.empty() && fsDirectory.back() != '/') fsDirectory += '/';
    std::string programDirectory(directory);
    if (!programDirectory.empty() && programDirectory.back() != '\\' &&
        programDirectory.back() != '/') {
      programDirectory += '\\';
    }
    std::uniform_int_distribution<int> pick(0, sizeof(kUniqueNameChars) - 2);
    ErrorCode code = kGeneralFailure;
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
      std::string name(kUniquePrefix);
      for (std::size_t i = 0; i < kUniqueRandomChars; ++i) name += kUniqueNameChars[pick(random_)];
      name += kUniqueSuffix;
      std::string fsPath = fsDirectory + name;
      *fd = OpenRetrying(fsPath, OpenFlags(OpenMode::kCreateExclusive));
      if (*fd >= 0) {
        GiveToDirectoryOwner(*fd, fsPath);
        *path = programDirectory + name;
        return kOk;
      }
      int error = errno;
      code = MapPathErrno(error, fsPath, true);
      if (error != EEXIST) break;
    }
    *fd = -1;
    return code;
  }

  std::vector<std::string> RemoveStaleUniqueFiles(std::string_view directory,
                                                  int minimumAgeSeconds) override {
    std::vector<std::string> removed;
    std::string fsDirectory = directory.empty() ? std::string(".") : ResolvePath(directory);
    if (fsDirectory.back() != '/') fsDirectory += '/';
    std::string programDirectory(directory);
    if (!programDirectory.empty() && programDirectory.back() != '\\' &&
        programDirectory.back() != '/') {
      programDirectory += '\\';
    }
    DIR* dir = ::opendir(fsDirectory.c_str());
    if (dir == nullptr) return removed;
    const std::time_t now = std::time(nullptr);
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (!IsUniqueFileName(name)) continue;
      const std::string fsPath = fsDirectory + std::string(name);
      struct stat info;
      if (::lstat(fsPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      if (now - info.st_mtime < minimumAgeSeconds) continue;
      if (::unlink(fsPath.c_str()) == 0) removed.push_back(programDirectory + std::string(name));
    }
    ::closedir(dir);
    return removed;
  }

  std::int64_t MonotonicMs() override {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  bool DiagnosticsOnTerminal() override { return ::isatty(STDERR_FILENO) == 1; }

  DateTimeParts Now() override {
    std::time_t now = std::time(nullptr);
    struct tm local;
    DateTimeParts parts;
    if (::localtime_r(&now, &local) == nullptr) return parts;
    parts.year = static_cast<std::int16_t>(local.tm_year + 1900);
    parts.month = static_cast<std::int16_t>(local.tm_mon + 1);
    parts.day = static_cast<std::int16_t>(local.tm_mday);
    parts.hour = static_cast<std::int16_t>(local.tm_hour);
    parts.minute = static_cast<std::int16_t>(local.tm_min);
    parts.second = static_cast<std::int16_t>(local.tm_sec);
    parts.dayOfWeek = static_cast<std::int16_t>(local.tm_wday);
    return parts;
  }

  void SleepMs(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  void WriteConsole(std::string_view bytes) override {
    if (!WriteStream(STDOUT_FILENO, bytes)) consoleLost_ = true;
  }
  bool ConsoleLost() override { return consoleLost_; }

  void WriteDiagnostic(std::string_view bytes) override { (void)WriteStream(STDERR_FILENO, bytes); }

  void RememberNames(bool on) override {
    remember_ = on;
    names_.clear();
  }

  std::string NetworkFileSystem() override {
    struct statfs info;
    if (::statfs(".", &info) != 0) return std::string();
    auto type = static_cast<std::uint32_t>(info.f_type);
    if (type == kNfsMagic) return "NFS";
    if (type == kSmbMagic || type == kCifsMagic || type == kSmb2Magic) return "SMB";
    return std::string();
  }

 private:
  // Makes `call` (answering 0 or an errno value) on the file system path of `path` and
  // answers what it answered, with the path it used in *fsPath. A remembered path is
  // used as it is; only when the call finds nothing there is the name resolved afresh
  // and the call made once more. A call that may create (`creating`) always resolves
  // afresh. A path the call succeeded on is remembered while names are.
  template <typename Call>
  int ThroughName(std::string_view path, bool creating, std::string* fsPath, Call call) {
    std::string stale;
    int staleError = 0;
    if (remember_ && !creating) {
      if (const auto known = names_.find(std::string(path)); known != names_.end()) {
        *fsPath = known->second;
        staleError = call(*fsPath);
        if (staleError != ENOENT && staleError != ENOTDIR) return staleError;
        stale = std::move(known->second);
        names_.erase(known);
      }
    }
    *fsPath = ResolvePath(path);
    // Resolved as before: the file is gone, and asking again would only say so again.
    if (!stale.empty() && *fsPath == stale) return staleError;
    const int error = call(*fsPath);
    if (remember_ && error == 0) names_[std::string(path)] = *fsPath;
    return error;
  }

  // Standard output and standard error have nowhere else to report a failure to: a
  // failed write only answers false.
  static bool WriteStream(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Which file a descriptor was opened on, so that a name can be checked against it
  // without asking the descriptor again.
  struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
  };
  static Identity IdentityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

  std::unordered_map<int, Identity> identities_;
  std::mt19937 random_{std::random_device{}()};
  bool remember_ = false;
  bool consoleLost_ = false;
  std::unordered_map<std::string, std::string> names_;  // program path -> file system path
};

Platform* installedPlatform = nullptr;

}  // namespace

ErrorCode SetUpProcess() {
  for (int fd = 0; fd < kStandardDescriptors; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open answers the lowest free descriptor, which is `fd`: the ones below it are
    // open by now. Not close-on-exec: these are the standard streams.
    int opened;
    do {
      opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return MapErrno(errno);
    if (opened != fd) {
      ::close(opened);
      return kInvalidHandle;
    }
  }
  // A file-size limit (ulimit -f) must fail the write that passes it with EFBIG, which
  // the run reports and cleans up after, rather than kill the process halfway through
  // replacing a file.
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader of standard output that went away (`zok | head`, a closed terminal) must
  // not end the run mid-pass: the write fails with EPIPE, the line is lost, the run
  // goes on and its log says output was lost.
  ::signal(SIGPIPE, SIG_IGN);
  return kOk;
}

bool EnterDirectory(const std::string& directory, std::string* reason) {
  if (::chdir(directory.c_str()) == 0) return true;
  *reason = std::strerror(errno);
  return false;
}

LockCall SetLockCallForTesting(LockCall call) {
  const LockCall previous = lockCall;
  lockCall = call != nullptr ? call : RealLockCall;
  return previous;
}

Platform& RealPlatform() {
  static PosixPlatform platform;
  return platform;
}

Platform& Platform::Get() {
  return installedPlatform != nullptr ? *installedPlatform : RealPlatform();
}

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installedPlatform) {
  installedPlatform = &replacement;
}

ScopedPlatform::~ScopedPlatform() { installedPlatform = previous_; }

}  // namespace zok
