#include "support/activity_log.h"

#include <algorithm>

#include "support/console.h"
#include "support/platform.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace zok {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::int64_t kCtrlZWindow = 128;

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A CR or LF inside a text (a caller's name can hold them) would split its line in two,
// and a Ctrl-Z would end the log for DOS readers: each becomes a blank.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == kCtrlZ) c = ' ';
  }
  return line;
}

std::string TwoDigits(int value) { return ZeroFilled(static_cast<std::int16_t>(value), 2); }

std::string DayName(int dayOfWeek) {
  return (dayOfWeek >= 0 && dayOfWeek <= 6) ? kDayNames[dayOfWeek] : "???";
}

}  // namespace

ErrorCode ActivityLog::OpenFile(bool* created) {
  Platform& platform = Platform::Get();
  *created = false;
  // The log alone may be a terminal, a pipe or /dev/stdout: sysops watch it that way.
  ErrorCode code = platform.OpenFile(path_, OpenMode::kAppendAnyKind, &file_);
  if (code == kFileNotFound) {
    // Never truncate: another node may create the same log at this moment.
    File newFile;
    code = platform.OpenFile(path_, OpenMode::kCreateExclusive, &newFile);
    if (code == kOk) {
      *created = true;
      code = newFile.Close();
    } else if (platform.Stat(path_).exists) {
      code = kOk;
    }
    if (code == kOk) code = platform.OpenFile(path_, OpenMode::kAppendAnyKind, &file_);
  }
  if (code != kOk) return code;
  // Text after an end-of-file mark is never seen by DOS readers: new lines must follow
  // the old text directly. (A pipe or a terminal has size 0: nothing to look at.)
  std::int64_t size;
  if ((code = file_.Size(&size)) != kOk) return code;
  const std::int64_t start = std::max<std::int64_t>(0, size - kCtrlZWindow);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  if ((code = file_.ReadAt(start, tail.data(), tail.size(), &got)) != kOk) return code;
  tail.resize(got);
  if (const std::size_t mark = tail.find(kCtrlZ); mark != std::string::npos) {
    code = file_.Truncate(start + static_cast<std::int64_t>(mark));
  }
  return code;
}

ErrorCode ActivityLog::CheckOpenRights(std::string_view path) {
  if (path.empty()) return kOk;
  // As OpenFile: appended to when there, created when not.
  const ErrorCode code = zok::CheckOpenRights(path, OpenMode::kAppendAnyKind);
  return code == kFileNotFound ? zok::CheckOpenRights(path, OpenMode::kCreateExclusive) : code;
}

ErrorCode ActivityLog::Open(std::string_view path, LogStyle style, bool blankLine, bool runHeader,
                            std::string_view programName, std::string_view programId) {
  path_ = std::string(path);
  bool created = false;
  if (!path_.empty()) {
    if (const ErrorCode code = OpenFile(&created); code != kOk) return code;
  }
  open_ = true;
  style_ = style;
  programName_ = CutText(programName);
  programId_ = style == LogStyle::kOpus ? CutText(programId) : std::string();

  ErrorCode code = kOk;
  if (created) code = Write("System log created by " + programName_);
  if (code == kOk && blankLine) code = WriteRaw("");
  if (code != kOk || !runHeader) return code;

  const DateTimeParts now = Platform::Get().Now();
  switch (style_) {
    case LogStyle::kRemoteAccess:
      return WriteRaw("----------  " + DayName(now.dayOfWeek) + " " + TwoDigits(now.day) + " " +
                      MonthAbbrev(now.month) + " " + TwoDigitYear(now.year) + ", " + programName_);
    case LogStyle::kOpus:
      return Write("Begin");
    case LogStyle::kDashedDate:
      code = WriteRaw("----------  " + TwoDigits(now.day) + "-" + MonthAbbrev(now.month) + "-" +
                      std::to_string(now.year));
      return code != kOk ? code : Write(programName_ + " Activated");
    case LogStyle::kBanner:
      return Write(std::string(50, '*'));
    case LogStyle::kOnline:
      return Write(programName_ + " ONLINE");
  }
  return kOk;
}

std::string ActivityLog::FormatLine(const DateTimeParts& now, std::string_view text) const {
  const std::string shortTime = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
  const std::string longTime = shortTime + ":" + TwoDigits(now.second);
  const std::string shortDate = TwoDigits(now.day) + "-" + MonthAbbrev(now.month);
  const std::string body = OneLine(CutText(text));
  switch (style_) {
    case LogStyle::kRemoteAccess:
    case LogStyle::kDashedDate:
      return "> " + longTime + "  " + body;
    case LogStyle::kOpus:
      return "> " + shortDate + " " + longTime + " " + programId_ + " " + body;
    case LogStyle::kBanner:
      return shortDate + "-" + TwoDigitYear(now.year) + " " + shortTime + "  " + body;
    case LogStyle::kOnline:
      return TwoDigits(now.month) + "/" + TwoDigits(now.day) + "/" + TwoDigitYear(now.year) + " " +
             shortTime + "  " + body;
  }
  return body;
}

ErrorCode ActivityLog::Write(std::string_view text) {
  return WriteRaw(FormatLine(Platform::Get().Now(), text));
}

ErrorCode ActivityLog::WriteRaw(std::string_view line) {
  if (path_.empty()) {
    ConsoleLine(line);
    return kOk;
  }
  const std::string bytes = std::string(line) + "\r\n";
  return file_.Append(bytes.data(), bytes.size());
}

ErrorCode ActivityLog::Close() {
  open_ = false;
  return file_.Close();
}

}  // namespace zok
