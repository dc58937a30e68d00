// The run's activity log: one time-stamped line per action, in the layout of the BBS's
// own log so that it can be that very file.
//
// Other nodes append to the BBS log while we run. Every line is handed to the system
// in one write on a descriptor opened for appending, so each of our lines lands whole
// at the file's current end and never overwrites theirs.

#ifndef ZOK_SUPPORT_ACTIVITY_LOG_H_
#define ZOK_SUPPORT_ACTIVITY_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/date_time.h"
#include "support/error_code.h"
#include "support/platform.h"

namespace zok {

enum class LogStyle : std::uint16_t {
  kRemoteAccess = 1,  // "> HH:MM:SS  text"; run header: dashed date line
  kOpus = 2,          // "> DD-Mon HH:MM:SS tag text"; run header: "Begin"
  kDashedDate = 3,    // as 1; run header: dashed date with full year, "... Activated"
  kBanner = 4,        // "DD-Mon-YY HH:MM  text"; run header: 50 asterisks
  kOnline = 5,        // "MM/DD/YY HH:MM  text"; run header: "... ONLINE"
};

class ActivityLog {
 public:
  ActivityLog() = default;
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  /// Opens `path` for appending (an empty path is standard output); it may also be a
  /// terminal, a pipe or a device, and opening it never blocks. An existing file
  /// whose last 128 bytes hold a Ctrl-Z is cut at the first of them; a missing file is
  /// created and gets the creation line. Then the blank line and the run header when
  /// asked for. Answers the DOS error number of a failure.
  [[nodiscard]] ErrorCode Open(std::string_view path, LogStyle style, bool blankLine,
                               bool runHeader, std::string_view programName,
                               std::string_view programId);
  /// What Open(path, ...) would answer for want of the file, its directory or the
  /// rights to them, asked without opening or creating anything (see CheckOpenRights).
  [[nodiscard]] static ErrorCode CheckOpenRights(std::string_view path);
  /// Appends one line: the style's time stamp and `text` (cut to 255), each CR, LF or
  /// Ctrl-Z of the text turned into a blank so that the line stays one line.
  [[nodiscard]] ErrorCode Write(std::string_view text);
  /// Closes the file. Closing a log that is not open answers 0.
  [[nodiscard]] ErrorCode Close();

  bool IsOpen() const { return open_; }
  const std::string& path() const { return path_; }

  /// The line `Write` would produce at `now`, without its line end.
  std::string FormatLine(const DateTimeParts& now, std::string_view text) const;

 private:
  [[nodiscard]] ErrorCode WriteRaw(std::string_view line);
  [[nodiscard]] ErrorCode OpenFile(bool* created);

  std::string path_;
  File file_;  // a log left open by a path that stopped the run is closed with it
  bool open_ = false;
  LogStyle style_ = LogStyle::kRemoteAccess;
  std::string programName_;
  std::string programId_;
};

}  // namespace zok

#endif  // ZOK_SUPPORT_ACTIVITY_LOG_H_
