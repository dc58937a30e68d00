#include "run/last_run.h"

#include "support/line_reader.h"
#include "support/platform.h"
#include "support/text.h"

namespace zok {

std::string TodayText(const DateTimeParts& date) {
  return TwoDigitYear(date.year) + "-" + ZeroFilled(date.month, 2) + "-" + ZeroFilled(date.day, 2);
}

bool ReadLastRun(std::string_view path, std::string* lastRun, ErrorCode* error) {
  *error = kOk;
  LineReader reader;
  if (reader.Open(path) != kOk) return false;
  lastRun->clear();
  if (!reader.AtEnd()) *error = reader.ReadLine(lastRun);
  const ErrorCode closed = reader.Close();
  if (*error == kOk) *error = closed;
  return true;
}

ErrorCode WriteLastRun(std::string_view path, std::string_view today) {
  Platform& platform = Platform::Get();
  int fd;
  if (const ErrorCode code = platform.Open(path, OpenMode::kCreate, &fd); code != kOk) {
    return code;
  }
  const std::string line = std::string(today) + "\r\n";
  const ErrorCode written = platform.WriteAt(fd, 0, line.data(), line.size());
  const ErrorCode closed = platform.Close(fd);
  return written != kOk ? written : closed;
}

}  // namespace zok
