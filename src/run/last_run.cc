/*
 * Reads, checks and writes the one-line last-run date file, and words the warning for a last run
 * dated after today. ReadLastRun tells a missing file (a first run) from one that cannot be read,
 * and IsLastRunDate guards the plain text comparison that ClockBehindText relies on.
 */
#include "run/last_run.h"

#include "support/line_reader.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace zok {

std::string TodayText(const DateTimeParts& date) {
  return TwoDigitYear(date.year) + "-" + ZeroFilled(date.month, 2) + "-" + ZeroFilled(date.day, 2);
}

// The error is cleared first, so true with kOk means the line was read; an empty file gives an
// empty string.
bool ReadLastRun(std::string_view path, std::string* lastRun, ErrorCode* error) {
  *error = kOk;
  LineReader reader;
  if (const ErrorCode code = reader.Open(path); code != kOk) {
    // Missing is a first run; anything else is a file that is there and cannot be read.
    if (code == kFileNotFound || code == kPathNotFound) return false;
    *error = code;
    return true;
  }
  lastRun->clear();
  if (!reader.AtEnd()) *error = reader.ReadLine(lastRun);
  const ErrorCode closed = reader.Close();
  // A read error wins over a close error, and the close still runs either way.
  if (*error == kOk) *error = closed;
  return true;
}

bool IsLastRunDate(std::string_view text) {
  if (text.size() != 8 || text[2] != '-' || text[5] != '-') return false;
  for (const std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u}) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  const int month = (text[3] - '0') * 10 + (text[4] - '0');
  const int day = (text[6] - '0') * 10 + (text[7] - '0');
  // Only the month and day ranges are checked, so "94-02-31" passes.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string ClockBehindText(std::string_view lastRun, std::string_view today) {
  // Plain text comparison: "94-03-08" against today "94-03-07" means the last run was after today.
  if (!IsLastRunDate(lastRun) || lastRun <= today) return {};
  const std::string now(today);
  return std::string(kLastRunFileName) + ": the last run was on " + std::string(lastRun) +
         ", after today (" + now + ") by the system clock. If the clock is behind, set it " +
         "right first: a run now greets nobody and writes " + now + ", and the run after it " +
         "greets every user who first called since " + now + ". If the clock was ahead at " +
         "the last run, this is no harm";
}

ErrorCode WriteLastRun(std::string_view path, std::string_view today) {
  return ReplaceFile(path, std::string(today) + "\r\n");
}

}  // namespace zok
