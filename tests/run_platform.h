// The platform of a ZOK run inside the test process: the real file system, with the
// clock stood still, pauses counted instead of waited, no commit to disk, the console
// caught, and every write counted by file and checked to land within its file or at
// its end.

#ifndef ZOK_TESTS_RUN_PLATFORM_H_
#define ZOK_TESTS_RUN_PLATFORM_H_

#include <map>
#include <string>
#include <string_view>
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

class RunPlatform : public PlatformWrapper {
 public:
  /// `now` is the clock's reading for the whole run.
  explicit RunPlatform(const DateTimeParts& now = kPinnedRunTime)
      : PlatformWrapper(RealPlatform()), now_(now) {}

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override;
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override;
  ErrorCode Close(int fd) override;
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override;
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override;
  /// Commits nothing: a test never loses power, and a disk commit costs milliseconds.
  ErrorCode Sync(int) override { return kOk; }
  DateTimeParts Now() override { return now_; }
  void SleepMs(int milliseconds) override { sleptMs += milliseconds; }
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

  std::string output;   // standard output
  std::string errors;   // standard error
  std::string console;  // standard output and standard error, in the order written
  int sleptMs = 0;      // asked for, never waited
  /// Writes per file, by the last component of the program's path in upper case.
  std::map<std::string, int> writes;
  /// "NAME at OFFSET of SIZE" for every write that began beyond the end of its file.
  std::vector<std::string> writesPastEnd;

 private:
  void Count(int fd);

  DateTimeParts now_;
  std::map<int, std::string> names_;
};

}  // namespace zok::testing

#endif  // ZOK_TESTS_RUN_PLATFORM_H_
