// The platform layer: the one place that talks to the operating system.
//
// Everything above it names files by program paths: "\" separates directories (it
// becomes "/"), and a path component that does not exist with its exact spelling is
// matched without regard to ASCII case, the way DOS names behave (ResolvePath). Every
// failure is answered as a DOS error number (MapErrno), never by errno or exceptions.
//
// Files are File objects, which own their descriptor: nothing above this layer ever
// holds one. Platform is abstract so that tests can put a fault or a fixed clock in its
// place: derive from PlatformWrapper, override the calls of interest (a File forwards
// each of its operations to a per-call function of the platform that opened it), and
// install the object with ScopedPlatform for the duration of a test.

#ifndef ZOK_SUPPORT_PLATFORM_H_
#define ZOK_SUPPORT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/date_time.h"
#include "support/error_code.h"

namespace zok {

enum class OpenMode {
  kReadOnly,         // existing file, O_RDONLY
  kReadWrite,        // existing file, O_RDWR
  kCreate,           // O_RDWR | O_CREAT | O_TRUNC, 0666 under the umask
  kCreateExclusive,  // O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW: fails on anything there
  kAppend,           // existing file, O_RDWR | O_APPEND: every write lands at the end
  // As kAppend, but the file may also be a terminal, a pipe or a device: the log
  // alone, which sysops point at /dev/stdout or a console.
  kAppendAnyKind,
};

struct FileInfo {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;  // a plain file: not a directory, FIFO, device or socket
  std::int64_t size = 0;
  std::uint32_t owner = 0;  // user and group ids
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // the permission bits (07777)
};

/// An owner or group id that ChangeOwner leaves as it is.
inline constexpr std::uint32_t kKeepId = 0xFFFFFFFF;

/// What CheckAccess asks of a name.
enum class AccessKind { kRead, kWrite };

/// The DOS error number for an errno value (ENOENT gives 2; use kPathNotFound when the
/// directory part is missing, which the caller knows and errno does not tell).
ErrorCode MapErrno(int error, bool writing = false);

/// Readies the process for the run; call it first thing in main, before anything is
/// opened. Opens /dev/null onto each of the standard descriptors 0, 1 and 2 that is
/// closed, so that no file of the run can become one of them (a launcher that closed
/// standard output would otherwise have console text written into USERS.BBS). Ignores
/// SIGXFSZ, so a file-size limit fails the write (101) instead of killing the process
/// halfway through a file, and SIGPIPE, so a console that went away (`zok | head`) only
/// loses its lines (ConsoleLost) instead of killing the run. Answers the DOS error
/// number of a failure.
[[nodiscard]] ErrorCode SetUpProcess();

/// Makes `directory` (a file system path, as the command line gave it) the current
/// directory of the process. On failure answers false and the system's reason in words.
[[nodiscard]] bool EnterDirectory(const std::string& directory, std::string* reason);

/// The system call behind byte-range locks: fcntl F_OFD_SETLK, or the classic F_SETLK
/// when `classic`, placing (`lock`) or removing a write lock. Answers 0 or the errno
/// value. Tests replace it to play a kernel without OFD locks or a file system without
/// locks; SetLockCallForTesting answers the previous call, nullptr restores the real one.
using LockCall = int (*)(int handle, bool classic, bool lock, std::int64_t start,
                         std::int64_t length);
LockCall SetLockCallForTesting(LockCall call);

class Platform;

/// An open file of the platform layer. It owns what the platform gave it: the file is
/// closed when the object is destroyed or assigned over (a close error then has no one
/// to go to; call Close to hear it). Move-only. Every operation goes to the per-call
/// function of the platform installed at the time of the call (Platform::Get()), so a
/// test double sees each call, also on files opened before it was installed, and a File
/// never refers to a platform that has gone. On a closed File every operation answers
/// 6 (invalid handle) and Close answers 0.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return handle_ >= 0; }

  /// Reads up to `count` bytes at `offset`; *got tells how many came (fewer only at
  /// the end of the file). Loops over EINTR and short counts.
  [[nodiscard]] ErrorCode ReadAt(std::int64_t offset, void* buffer, std::size_t count,
                                 std::size_t* got);
  /// Writes all `count` bytes at `offset`; placing fewer is 101 (disk full).
  [[nodiscard]] ErrorCode WriteAt(std::int64_t offset, const void* buffer, std::size_t count);
  /// Writes at the file's current end (the file was opened with kAppend or
  /// kAppendAnyKind).
  [[nodiscard]] ErrorCode Append(const void* buffer, std::size_t count);
  [[nodiscard]] ErrorCode Size(std::int64_t* size);
  /// The size, asked through `path` (the program path the file was opened by), when the
  /// name still leads to this very file: one look at the name, which answers both
  /// whether another program renamed the file away, deleted it or put a new file in its
  /// place since it was opened, and how long it is. A file renamed to another spelling
  /// of the same name is still found. Answers kFileReplaced when the name leads to
  /// another file or to none.
  [[nodiscard]] ErrorCode SizeThroughName(std::string_view path, std::int64_t* size);
  /// Sets the size: cuts the file, or grows it with zero bytes.
  [[nodiscard]] ErrorCode Truncate(std::int64_t size);
  /// Commits the file's data to disk (fdatasync): a write is durable only once this
  /// answers 0.
  [[nodiscard]] ErrorCode Sync();
  /// Byte-range write lock as an open-file-description lock. Answers 0 when locked,
  /// 33 when another holder has the range, 0 on a file system without lock support.
  [[nodiscard]] ErrorCode Lock(std::int64_t start, std::int64_t length);
  [[nodiscard]] ErrorCode Unlock(std::int64_t start, std::int64_t length);
  /// Gives the file to `owner` and `group` (fchown; kKeepId keeps one of them). Only
  /// the superuser may give a file away; a user may change its group to one of theirs.
  [[nodiscard]] ErrorCode ChangeOwner(std::uint32_t owner, std::uint32_t group);
  /// Sets the permission bits (fchmod), whatever the umask said at creation.
  [[nodiscard]] ErrorCode ChangeMode(std::uint32_t mode);
  /// Closes the file and answers close(2)'s error; the File is closed afterwards in
  /// any case.
  [[nodiscard]] ErrorCode Close();

 private:
  friend class Platform;
  explicit File(int handle) : handle_(handle) {}

  int handle_ = -1;  // -1 while closed
};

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

  // Files. Descriptors are O_CLOEXEC. Every mode but kCreateExclusive and
  // kAppendAnyKind accepts only a regular file: anything else (a FIFO, a device, a
  // directory) is refused with 5, access denied, as DOS refuses a device opened as a
  // file, and the check never blocks, whatever the file is. A file the superuser
  // creates (by an open that creates or OpenNewUniqueFile) is given to the owner and
  // group of its directory, so that a run as root leaves the BBS's own user nothing it
  // cannot open.

  /// Opens the file into *file (closing what *file held before).
  [[nodiscard]] ErrorCode OpenFile(std::string_view path, OpenMode mode, File* file);
  /// Creates a new file with a unique name in `directory` (a program path; empty means
  /// the current directory), exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, so a file or link
  /// planted under the name makes it fail), and answers its program path and the file.
  [[nodiscard]] ErrorCode OpenNewUniqueFile(std::string_view directory, std::string* path,
                                            File* file);

  // Names.
  /// Follows `path` (a program path) through symbolic links to the file it finally
  /// leads to and answers that file's path (a file system path, also a valid program
  /// path); the resolved path itself when it is no link. The last target need not
  /// exist. A chain longer than the system allows answers the path as it stood.
  virtual std::string LinkTarget(std::string_view path) = 0;
  /// What is under the name, after following symbolic links.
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
  /// Commits the directory that holds `path` (a program path of a file in it): a name
  /// created, renamed or removed there survives a power loss only once this answers 0,
  /// whatever the file's own commits did. A file system that cannot commit a directory
  /// (it answers EINVAL) answers 0, as there is nothing more to do there.
  [[nodiscard]] virtual ErrorCode SyncDirectoryOf(std::string_view path) = 0;

  /// Removes the new unique files (OpenNewUniqueFile) that a run which never finished left
  /// in `directory` (a program path; empty means the current directory): regular files
  /// named exactly as that function names them, not changed for `minimumAgeSeconds`, so
  /// that a file another run is writing now stays. Nothing else is touched, not even a
  /// symbolic link under such a name. Answers the program paths of the files removed.
  virtual std::vector<std::string> RemoveStaleUniqueFiles(std::string_view directory,
                                                          int minimumAgeSeconds) = 0;

  // Clock, waiting, console, environment.
  /// Local date and time with day of week.
  virtual DateTimeParts Now() = 0;
  /// Milliseconds on a clock that only goes forward, from an arbitrary start: for how
  /// long something took, never for a date.
  virtual std::int64_t MonotonicMs() = 0;
  /// Whether standard error is a terminal, where a line may be redrawn in place.
  virtual bool DiagnosticsOnTerminal() = 0;
  virtual void SleepMs(int milliseconds) = 0;
  /// Writes bytes (already UTF-8) to standard output.
  virtual void WriteConsole(std::string_view bytes) = 0;
  /// Whether a write to standard output failed (a closed pipe, a terminal gone), so
  /// that lines were lost: the run goes on, and its log says so.
  virtual bool ConsoleLost() { return false; }
  /// Writes bytes (already UTF-8) to standard error: ZOK's own diagnostics, which
  /// never mix with the console lines a batch file or a log may depend on.
  virtual void WriteDiagnostic(std::string_view bytes) = 0;
  /// "NFS" or "SMB" when the current directory is on such a network file system,
  /// empty otherwise.
  virtual std::string NetworkFileSystem() = 0;
  /// Whether the process runs as the superuser (effective user id 0).
  virtual bool RunsAsSuperuser() = 0;
  /// The name of a user id (or group id, `group`); the number when it has none.
  virtual std::string AccountName(std::uint32_t id, bool group) = 0;

  /// While on, the file system path a program path resolved to is remembered and used
  /// again by OpenFile, Stat, Remove and Rename's source without looking at the
  /// directories, until a call through it answers that nothing is there (the file was
  /// renamed or recreated under another spelling): the name is then resolved afresh.
  /// Opens that may create a file always resolve afresh, so a new file never lands under
  /// a spelling that was right earlier. Switching it either way forgets every name; use
  /// ScopedNameMemory.
  virtual void RememberNames(bool on) = 0;

 protected:
  // The per-call layer beneath File. A handle is whatever the platform's Open answered
  // (never negative); only File (and wrappers forwarding to another platform) call
  // these, so no code above the platform layer ever holds one. Test doubles override them to see or
  // fail single calls. The contracts are those of File's operations and OpenFile.
  friend class File;
  friend class PlatformWrapper;

  [[nodiscard]] virtual ErrorCode Open(std::string_view path, OpenMode mode, int* handle) = 0;
  [[nodiscard]] virtual ErrorCode Close(int handle) = 0;
  [[nodiscard]] virtual ErrorCode ReadAt(int handle, std::int64_t offset, void* buffer,
                                         std::size_t count, std::size_t* got) = 0;
  [[nodiscard]] virtual ErrorCode WriteAt(int handle, std::int64_t offset, const void* buffer,
                                          std::size_t count) = 0;
  [[nodiscard]] virtual ErrorCode Append(int handle, const void* buffer, std::size_t count) = 0;
  [[nodiscard]] virtual ErrorCode Size(int handle, std::int64_t* size) = 0;
  [[nodiscard]] virtual ErrorCode SizeThroughName(int handle, std::string_view path,
                                                  std::int64_t* size) = 0;
  [[nodiscard]] virtual ErrorCode Truncate(int handle, std::int64_t size) = 0;
  [[nodiscard]] virtual ErrorCode Sync(int handle) = 0;
  [[nodiscard]] virtual ErrorCode LockRange(int handle, std::int64_t start,
                                            std::int64_t length) = 0;
  [[nodiscard]] virtual ErrorCode UnlockRange(int handle, std::int64_t start,
                                              std::int64_t length) = 0;
  [[nodiscard]] virtual ErrorCode CreateUniqueFile(std::string_view directory,
                                                   std::string* path, int* handle) = 0;
  [[nodiscard]] virtual ErrorCode ChangeOwner(int handle, std::uint32_t owner,
                                              std::uint32_t group) = 0;
  [[nodiscard]] virtual ErrorCode ChangeMode(int handle, std::uint32_t mode) = 0;
};

/// Forwards every call to another platform; derive from it to change a few calls. An
/// override of a per-call function reaches the target through PlatformWrapper's own
/// (`return PlatformWrapper::WriteAt(handle, ...)`).
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  std::string ResolvePath(std::string_view path) override { return target_.ResolvePath(path); }
  std::string LinkTarget(std::string_view path) override { return target_.LinkTarget(path); }
  FileInfo Stat(std::string_view path) override { return target_.Stat(path); }
  ErrorCode CheckAccess(std::string_view path, AccessKind kind) override {
    return target_.CheckAccess(path, kind);
  }
  std::string AbsolutePath(std::string_view path) override { return target_.AbsolutePath(path); }
  ErrorCode Remove(std::string_view path) override { return target_.Remove(path); }
  ErrorCode Rename(std::string_view from, std::string_view to) override {
    return target_.Rename(from, to);
  }
  ErrorCode SyncDirectoryOf(std::string_view path) override {
    return target_.SyncDirectoryOf(path);
  }
  std::vector<std::string> RemoveStaleUniqueFiles(std::string_view directory,
                                                  int minimumAgeSeconds) override {
    return target_.RemoveStaleUniqueFiles(directory, minimumAgeSeconds);
  }
  DateTimeParts Now() override { return target_.Now(); }
  std::int64_t MonotonicMs() override { return target_.MonotonicMs(); }
  bool DiagnosticsOnTerminal() override { return target_.DiagnosticsOnTerminal(); }
  void SleepMs(int milliseconds) override { target_.SleepMs(milliseconds); }
  void WriteConsole(std::string_view bytes) override { target_.WriteConsole(bytes); }
  bool ConsoleLost() override { return target_.ConsoleLost(); }
  void WriteDiagnostic(std::string_view bytes) override { target_.WriteDiagnostic(bytes); }
  std::string NetworkFileSystem() override { return target_.NetworkFileSystem(); }
  bool RunsAsSuperuser() override { return target_.RunsAsSuperuser(); }
  std::string AccountName(std::uint32_t id, bool group) override {
    return target_.AccountName(id, group);
  }
  void RememberNames(bool on) override { target_.RememberNames(on); }

 protected:
  Platform& target() { return target_; }

  ErrorCode Open(std::string_view path, OpenMode mode, int* handle) override {
    return target_.Open(path, mode, handle);
  }
  ErrorCode Close(int handle) override { return target_.Close(handle); }
  ErrorCode ReadAt(int handle, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override {
    return target_.ReadAt(handle, offset, buffer, count, got);
  }
  ErrorCode WriteAt(int handle, std::int64_t offset, const void* buffer,
                    std::size_t count) override {
    return target_.WriteAt(handle, offset, buffer, count);
  }
  ErrorCode Append(int handle, const void* buffer, std::size_t count) override {
    return target_.Append(handle, buffer, count);
  }
  ErrorCode Size(int handle, std::int64_t* size) override { return target_.Size(handle, size); }
  ErrorCode SizeThroughName(int handle, std::string_view path, std::int64_t* size) override {
    return target_.SizeThroughName(handle, path, size);
  }
  ErrorCode Truncate(int handle, std::int64_t size) override {
    return target_.Truncate(handle, size);
  }
  ErrorCode Sync(int handle) override { return target_.Sync(handle); }
  ErrorCode LockRange(int handle, std::int64_t start, std::int64_t length) override {
    return target_.LockRange(handle, start, length);
  }
  ErrorCode UnlockRange(int handle, std::int64_t start, std::int64_t length) override {
    return target_.UnlockRange(handle, start, length);
  }
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path,
                             int* handle) override {
    return target_.CreateUniqueFile(directory, path, handle);
  }
  ErrorCode ChangeOwner(int handle, std::uint32_t owner, std::uint32_t group) override {
    return target_.ChangeOwner(handle, owner, group);
  }
  ErrorCode ChangeMode(int handle, std::uint32_t mode) override {
    return target_.ChangeMode(handle, mode);
  }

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

/// Remembers resolved names (Platform::RememberNames) for its own lifetime: one run.
/// Each run starts with no name remembered, so nothing carries over from a run before
/// it in the same process, or from before a change of directory.
class ScopedNameMemory {
 public:
  ScopedNameMemory();
  ~ScopedNameMemory();
  ScopedNameMemory(const ScopedNameMemory&) = delete;
  ScopedNameMemory& operator=(const ScopedNameMemory&) = delete;

 private:
  Platform& platform_;
};

}  // namespace zok

#endif  // ZOK_SUPPORT_PLATFORM_H_
