// zok.dat: the date of the last processing run, one line "YY-MM-DD" and CR LF.
//
// YY-MM-DD sorts by date as plain text within a century, which the new-user test of
// the user pass relies on.

#ifndef ZOK_RUN_LAST_RUN_H_
#define ZOK_RUN_LAST_RUN_H_

#include <string>
#include <string_view>

#include "support/date_time.h"
#include "support/error_code.h"

namespace zok {

inline constexpr std::string_view kLastRunFileName = "zok.dat";

/// "YY-MM-DD" of a date: 7 March 1994 gives 94-03-07.
std::string TodayText(const DateTimeParts& date);

/// The first line of the file into *lastRun. Answers false when there is no such file
/// (a first run); an error opening or reading one is reported in *error.
[[nodiscard]] bool ReadLastRun(std::string_view path, std::string* lastRun, ErrorCode* error);

/// Whether `text` is a date in the file's own layout: YY-MM-DD, month 01-12, day 01-31.
/// Anything else (an empty file, MM-DD-YY as USERS.BBS writes dates, an ISO date) would
/// compare as no date does and greet the whole board.
[[nodiscard]] bool IsLastRunDate(std::string_view text);

/// What a last run after `today` means, for the sysop: the clock is behind (a dead clock
/// battery after a power cut), and then the run greets nobody and writes `today`, so
/// that the run after it, on a right clock, greets everyone who first called since; or
/// the clock was ahead at the last run, which is no harm. Empty when `lastRun` is not a
/// date after `today`.
std::string ClockBehindText(std::string_view lastRun, std::string_view today);

/// Replaces the file by one holding the one line `today`; a failure leaves the old file
/// whole (see ReplaceFile).
[[nodiscard]] ErrorCode WriteLastRun(std::string_view path, std::string_view today);

}  // namespace zok

#endif  // ZOK_RUN_LAST_RUN_H_
