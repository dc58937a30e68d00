// Broken-down and packed DOS dates, their text forms, and calendar arithmetic.

#ifndef ZOK_SUPPORT_DATE_TIME_H_
#define ZOK_SUPPORT_DATE_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zok {

/// Local date and time, broken down. dayOfWeek is 0 (Sunday) to 6; it is filled by the
/// clock and not used by the conversions.
struct DateTimeParts {
  std::int16_t year = 0;  // four digits, e.g. 1994
  std::int16_t month = 0;
  std::int16_t day = 0;
  std::int16_t hour = 0;
  std::int16_t minute = 0;
  std::int16_t second = 0;
  std::int16_t dayOfWeek = 0;
};

/// The 32-bit DOS file time: date in the high word (bits 15-9 year - 1980, 8-5 month,
/// 4-0 day), time in the low word (15-11 hour, 10-5 minute, 4-0 second / 2).
using PackedDateTime = std::uint32_t;

PackedDateTime PackDateTime(const DateTimeParts& parts);
/// Unpacks; the second is always even and dayOfWeek is 0.
DateTimeParts UnpackDateTime(PackedDateTime packed);

/// The year written as four digits without its first two: 1994 gives "94", 2000 "00".
std::string TwoDigitYear(int year);
/// "MM-DD-YY", always 8 characters.
std::string DosDateText(PackedDateTime packed);
/// "HH:MM:SS", always 8 characters.
std::string DosTimeText(PackedDateTime packed);
/// "Jan" .. "Dec" for 1 to 12, "???" otherwise.
std::string MonthAbbrev(int month);
/// Fills the tags DD, YY (YYYY), MM, HH, SS, II (minutes) and NNN of `tmpl` (any case),
/// first occurrence of each; at most 15 characters.
std::string FormatDateTime(std::string_view tmpl, const DateTimeParts& parts);

// Calendar arithmetic in signed 32-bit, as JAM files and message identifiers need it.
// Unix seconds count from 1970-01-01 00:00:00 of local time, without zone correction.

std::int32_t DateToJulianDay(std::int32_t year, std::int32_t month, std::int32_t day);
void JulianDayToDate(std::int32_t julianDay, std::int32_t* year, std::int32_t* month,
                     std::int32_t* day);
DateTimeParts UnixToDateTime(std::int32_t seconds);
std::int32_t DateTimeToUnix(const DateTimeParts& parts);
std::int32_t PackedToUnix(PackedDateTime packed);

}  // namespace zok

#endif  // ZOK_SUPPORT_DATE_TIME_H_
