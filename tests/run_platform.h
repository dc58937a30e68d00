// The one fake platform of the tests: the real file system, with the clock stood
// still, pauses counted instead of waited, no commit to disk, the console caught, every
// read and write counted by file and every write checked to land within its file or at
// its end. A test makes it say no where it wants: a named file's open, read, write,
// commit or lock answering a chosen code, write access refused to chosen paths, or a
// network file system under the directory.

#ifndef ZOK_TESTS_RUN_PLATFORM_H_
#define ZOK_TESTS_RUN_PLATFORM_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace zok::testing {

/// The moment whole-program tests run at unless they say otherwise: Monday, 7 March
/// 1994, 09:05:08.
inline constexpr DateTimeParts kPinnedRunTime{1994, 3, 7, 9, 5, 8, 1};

/// The clock reading for "YYYY-MM-DD hh:mm:ss", with its day of the week.
DateTimeParts ParseRunTime(std::string_view text);

/// The last component of a program path in upper case: how the test platforms name a
/// file ("USERS.BBS").
std::string UpperFileName(std::string_view path);

/// Whether `name` matches `pattern`: equal, or, for a pattern ending in "*", beginning
/// with what comes before it ("*" alone matches every file).
bool NameMatches(const std::string& pattern, const std::string& name);

/// What the making of a new unique file is named by, its name not being known before.
inline constexpr char kNewFile[] = "<NEW>";

/// The calls the platform counts and can fail (all but a pause). An open includes the
/// making of a new unique file; a rename is named by the name it gives; a size is asked
/// of the open file or through its name.
enum class PlatformCall { kOpen, kClose, kRead, kWrite, kSync, kLock, kRename, kPause, kSize };

/// Calls of `call` on a file whose name (UpperFileName) matches `file` answer `code`;
/// reads and writes only from `fromOffset` on (an append writes at the file's end), and
/// writes only of `ofSize` bytes when it is not 0. A failing write first places `placed`
/// of its bytes, all of them when negative. Only the first `times` such calls fail, or
/// every one when it is 0.
struct Failure {
  std::string file = "*";
  PlatformCall call = PlatformCall::kWrite;
  ErrorCode code = kGeneralFailure;
  std::int64_t fromOffset = 0;
  std::size_t ofSize = 0;
  int placed = 0;
  int times = 0;
};

class RunPlatform : public PlatformWrapper {
 public:
  /// `clock` is the reading of the clock until a test sets `now`.
  explicit RunPlatform(const DateTimeParts& clock = kPinnedRunTime)
      : PlatformWrapper(RealPlatform()), now(clock) {}

  /// Adds a failure of every call of `call` on the files `file` matches, answering
  /// `code`; the rest of it is set on the answer. The first failure that matches a call
  /// answers it.
  Failure& Fail(PlatformCall call, std::string file, ErrorCode code) {
    return failures_.emplace_back(Failure{std::move(file), call, code});
  }

  ErrorCode CheckAccess(std::string_view path, AccessKind kind) override;
  std::string NetworkFileSystem() override {
    return networkFileSystem ? *networkFileSystem : PlatformWrapper::NetworkFileSystem();
  }
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override;
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override;
  ErrorCode Close(int fd) override;
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override;
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override;
  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override;
  /// Commits nothing: a test never loses power, and a disk commit costs milliseconds.
  ErrorCode Sync(int fd) override;
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override;
  ErrorCode Size(int fd, std::int64_t* size) override;
  ErrorCode SizeThroughName(int fd, std::string_view path, std::int64_t* size) override;
  ErrorCode Rename(std::string_view from, std::string_view to) override;
  DateTimeParts Now() override { return now; }
  /// Stands still unless a test sets `monotonicStepMs`: each reading then moves it on.
  std::int64_t MonotonicMs() override { return monotonicMs += monotonicStepMs; }
  bool DiagnosticsOnTerminal() override { return diagnosticsOnTerminal; }
  void SleepMs(int milliseconds) override;
  void WriteConsole(std::string_view bytes) override {
    output += bytes;
    console += bytes;
  }
  void WriteDiagnostic(std::string_view bytes) override {
    errors += bytes;
    console += bytes;
  }

  /// How many files opened through the platform are not closed yet.
  std::size_t openFiles() const { return names_.size(); }
  /// Closes every file the run left open, as the end of a process would.
  void CloseAll();
  /// Forgets the failures and what was counted and recorded.
  void Reset();

  std::string output;   // standard output
  std::string errors;   // standard error
  std::string console;  // standard output and standard error, in the order written
  DateTimeParts now;    // the clock's reading
  std::int64_t monotonicMs = 0;        // the reading of the clock that only goes forward
  std::int64_t monotonicStepMs = 0;    // how far each reading moves it on
  bool diagnosticsOnTerminal = false;  // whether standard error plays a terminal
  /// The answer to which network file system holds a path; the real one when unset.
  std::optional<std::string> networkFileSystem;
  /// Files and directories (program paths, matched by the file they name) that this
  /// process may not write, as for a sysop without the rights: the check for write
  /// access answers 5, and so does an open for writing of such a file, or one that
  /// creates a file in such a directory.
  std::set<std::string> refusedWrites;
  /// Reads per file, by the same names as `writes`.
  std::map<std::string, int> reads;
  /// Calls made of each kind, whether they failed or not.
  std::map<PlatformCall, int> callCounts;
  /// Told of each call before it is carried out, with its count: how a test makes
  /// something happen at a chosen point of a run.
  std::function<void(PlatformCall call, int count)> onCall;
  int failed = 0;   // calls a failure answered
  std::vector<int> pauses;  // the pauses asked for, in milliseconds
  int sleptMs = 0;          // asked for, never waited
  std::vector<std::string> made;  // paths of the new unique files, in order
  /// Every rename asked for, failed or not: from, to.
  std::vector<std::pair<std::string, std::string>> renamed;
  int lastHandle = -1;  // what the last open or new file gave
  /// Writes per file, by the last component of the program's path in upper case.
  std::map<std::string, int> writes;
  /// "NAME at OFFSET of SIZE" for every write that began beyond the end of its file.
  std::vector<std::string> writesPastEnd;

 private:
  void Count(int fd);
  void CountCall(PlatformCall call);
  // Whether `path` names one of refusedWrites.
  bool WriteRefused(std::string_view path);
  std::string NameOf(int fd) const;
  // The failure that the call answers, or null to go ahead.
  const Failure* Failing(const std::string& name, PlatformCall call, std::int64_t offset = 0,
                         std::size_t size = 0);
  // A write that a failure stops, after placing the bytes the failure lets through.
  ErrorCode FailWrite(const Failure& failure, int fd, std::int64_t offset, const void* buffer,
                      std::size_t count);

  std::map<int, std::string> names_;
  std::vector<Failure> failures_;
  std::vector<int> answered_;  // by failure: the calls it has failed
};

}  // namespace zok::testing

#endif  // ZOK_TESTS_RUN_PLATFORM_H_
