// The platform layer: the one place that talks to the operating system.
//
// Everything above it names files by program paths: "\" separates directories (it
// becomes "/"), and a path component that does not exist with its exact spelling is
// matched without regard to ASCII case, the way DOS names behave (ResolvePath). Every
// failure is answered as a DOS error number (MapErrno), never by errno or exceptions.
//
// Platform is abstract so that tests can put a fault or a fixed clock in its place:
// derive from PlatformWrapper, override the calls of interest, and install the object
// with ScopedPlatform for the duration of a test.

#ifndef ZOK_SUPPORT_PLATFORM_H_
#define ZOK_SUPPORT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/date_time.h"
#include "support/error_code.h"

namespace zok {

enum class OpenMode {
  kReadOnly,         // existing file, O_RDONLY
  kReadWrite,        // existing file, O_RDWR
  kCreate,           // O_RDWR | O_CREAT | O_TRUNC, 0666 under the umask
  kCreateExclusive,  // O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW: fails on anything there
  kAppend,           // existing file, O_RDWR | O_APPEND: every write lands at the end
};

struct FileInfo {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;
  std::int64_t size = 0;
};

/// What CheckAccess asks of a name.
enum class AccessKind { kRead, kWrite };

/// The DOS error number for an errno value (ENOENT gives 2; use kPathNotFound when the
/// directory part is missing, which the caller knows and errno does not tell).
ErrorCode MapErrno(int error, bool writing = false);

class Platform {
 public:
  virtual ~Platform() = default;

  /// The platform in use: the real one unless a test installed another.
  static Platform& Get();

  /// The file system path for a program path: "\" becomes "/", and each component
  /// that does not exist as spelled is replaced by the byte-wise smallest directory
  /// entry that matches it without regard to ASCII case. Unmatched components stay as
  /// spelled, so new files get the program's own spelling.
  virtual std::string ResolvePath(std::string_view path) = 0;

  // Files. Descriptors are O_CLOEXEC. Reads and writes loop over EINTR and short
  // counts; ReadAt reports in *got how many bytes it placed (fewer only at the end).
  [[nodiscard]] virtual ErrorCode Open(std::string_view path, OpenMode mode, int* fd) = 0;
  [[nodiscard]] virtual ErrorCode Close(int fd) = 0;
  [[nodiscard]] virtual ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer,
                                         std::size_t count, std::size_t* got) = 0;
  [[nodiscard]] virtual ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer,
                                          std::size_t count) = 0;
  /// Writes at the file's current end (the descriptor was opened with kAppend).
  [[nodiscard]] virtual ErrorCode Append(int fd, const void* buffer, std::size_t count) = 0;
  [[nodiscard]] virtual ErrorCode Size(int fd, std::int64_t* size) = 0;
  [[nodiscard]] virtual ErrorCode Truncate(int fd, std::int64_t size) = 0;
  /// Commits the file's data to disk (fdatasync).
  [[nodiscard]] virtual ErrorCode Sync(int fd) = 0;
  /// Byte-range write lock as an open-file-description lock. Answers 0 when locked,
  /// 33 when another holder has the range, 0 on a file system without lock support.
  [[nodiscard]] virtual ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) = 0;
  [[nodiscard]] virtual ErrorCode UnlockRange(int fd, std::int64_t start, std::int64_t length) = 0;

  // Names.
  virtual FileInfo Stat(std::string_view path) = 0;
  /// Whether this process may read or write what the name leads to, asked without
  /// opening, creating or changing anything (access(2)); 0 when it may.
  [[nodiscard]] virtual ErrorCode CheckAccess(std::string_view path, AccessKind kind) = 0;
  /// The absolute file system path of a program path (resolved as by ResolvePath), for
  /// messages that must say exactly which file was meant.
  virtual std::string AbsolutePath(std::string_view path) = 0;
  [[nodiscard]] virtual ErrorCode Remove(std::string_view path) = 0;
  /// Replaces `to` by `from` atomically (rename(2)); both in the same directory.
  [[nodiscard]] virtual ErrorCode Rename(std::string_view from, std::string_view to) = 0;
  /// Creates a new file with a unique name in `directory` (a program path; empty means
  /// the current directory), exclusively, and answers its program path and descriptor.
  [[nodiscard]] virtual ErrorCode CreateUniqueFile(std::string_view directory,
                                                   std::string* path, int* fd) = 0;

  // Clock, waiting, console, environment.
  /// Local date and time with day of week.
  virtual DateTimeParts Now() = 0;
  virtual void SleepMs(int milliseconds) = 0;
  /// Writes bytes (already UTF-8) to standard output.
  virtual void WriteConsole(std::string_view bytes) = 0;
  /// Writes bytes (already UTF-8) to standard error: ZOK's own diagnostics, which
  /// never mix with the console lines a batch file or a log may depend on.
  virtual void WriteDiagnostic(std::string_view bytes) = 0;
  /// "NFS" or "SMB" when the current directory is on such a network file system,
  /// empty otherwise.
  virtual std::string NetworkFileSystem() = 0;
};

/// Forwards every call to another platform; derive from it to change a few calls.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  std::string ResolvePath(std::string_view path) override { return target_.ResolvePath(path); }
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    return target_.Open(path, mode, fd);
  }
  ErrorCode Close(int fd) override { return target_.Close(fd); }
  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override {
    return target_.ReadAt(fd, offset, buffer, count, got);
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer,
                    std::size_t count) override {
    return target_.WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override {
    return target_.Append(fd, buffer, count);
  }
  ErrorCode Size(int fd, std::int64_t* size) override { return target_.Size(fd, size); }
  ErrorCode Truncate(int fd, std::int64_t size) override { return target_.Truncate(fd, size); }
  ErrorCode Sync(int fd) override { return target_.Sync(fd); }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    return target_.LockRange(fd, start, length);
  }
  ErrorCode UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
    return target_.UnlockRange(fd, start, length);
  }
  FileInfo Stat(std::string_view path) override { return target_.Stat(path); }
  ErrorCode CheckAccess(std::string_view path, AccessKind kind) override {
    return target_.CheckAccess(path, kind);
  }
  std::string AbsolutePath(std::string_view path) override { return target_.AbsolutePath(path); }
  ErrorCode Remove(std::string_view path) override { return target_.Remove(path); }
  ErrorCode Rename(std::string_view from, std::string_view to) override {
    return target_.Rename(from, to);
  }
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path,
                             int* fd) override {
    return target_.CreateUniqueFile(directory, path, fd);
  }
  DateTimeParts Now() override { return target_.Now(); }
  void SleepMs(int milliseconds) override { target_.SleepMs(milliseconds); }
  void WriteConsole(std::string_view bytes) override { target_.WriteConsole(bytes); }
  void WriteDiagnostic(std::string_view bytes) override { target_.WriteDiagnostic(bytes); }
  std::string NetworkFileSystem() override { return target_.NetworkFileSystem(); }

 protected:
  Platform& target() { return target_; }

 private:
  Platform& target_;
};

/// The real platform, whatever is installed.
Platform& RealPlatform();

/// Installs `replacement` as Platform::Get() for its own lifetime (tests only).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace zok

#endif  // ZOK_SUPPORT_PLATFORM_H_
