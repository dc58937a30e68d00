/*
 * Converts between broken-down dates, the packed 32-bit DOS file time and Unix seconds, and
 * renders dates as fixed DOS texts or filled templates. UnpackDateTime feeds DosDateText,
 * DosTimeText and PackedToUnix. DateTimeToUnix goes through DateToJulianDay, and UnixToDateTime
 * goes through JulianDayToDate. All of the calendar arithmetic wraps in 32 bits through Add32,
 * Sub32 and Mul32.
 */
#include "support/date_time.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.h"

namespace zok {

namespace {

// Added to the day count of the March-based calendar to give the Julian day number: for 1970-01-01
// DateToJulianDay counts 719469 days, and 719469 + 1721119 is 2440588.
constexpr std::int32_t kJulianBase = 1721119;
// DateTimeToUnix subtracts it and UnixToDateTime adds it back, so Unix day 0 is 1970-01-01.
constexpr std::int32_t kUnixEpochDay = 2440588;  // 1970-01-01
constexpr std::int32_t kSecondsPerDay = 86400;
constexpr std::size_t kMaxFormatted = 15;

// The calendar arithmetic is defined to wrap like the 32-bit registers it was written
// for; signed overflow is undefined in C++, so the wrap happens in unsigned arithmetic.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t Mul32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Two digits of a field of the DOS date and time texts.
std::string TwoDigits(int value) { return ZeroFilled(static_cast<std::int16_t>(value), 2); }

// Overwrites `result` from the first occurrence of `tag` in `upper` on, without making
// it longer.
void FillTag(std::string_view upper, std::string_view tag, std::string_view field,
             std::string* result) {
  const std::size_t at = upper.find(tag);
  if (at == std::string_view::npos) return;
  // The bound on result->size() stops at the cut length: a tag found past it writes nothing, and a
  // tag straddling it writes only its first characters.
  for (std::size_t i = 0; i < field.size() && at + i < result->size(); ++i) {
    (*result)[at + i] = field[i];
  }
}

}  // namespace

PackedDateTime PackDateTime(const DateTimeParts& parts) {
  // Each field is masked to its width so that an out-of-range value cannot spill into
  // its neighbour.
  const auto field = [](int value, int bits, int shift) {
    // The value is cast to unsigned before masking, so a year before 1980 wraps as well: 1979
    // gives -1, which is masked to 127 and unpacks as 2107.
    return (static_cast<std::uint32_t>(value) & ((1u << bits) - 1)) << shift;
  };
  // Halving drops the lowest bit of the second, so 9 and 8 seconds pack the same.
  return field(parts.year - 1980, 7, 25) | field(parts.month, 4, 21) | field(parts.day, 5, 16) |
         field(parts.hour, 5, 11) | field(parts.minute, 6, 5) | field(parts.second / 2, 5, 0);
}

DateTimeParts UnpackDateTime(PackedDateTime packed) {
  DateTimeParts parts;
  // After the shift only the 7 year bits are left, so no mask is needed and the year is always
  // 1980 to 2107.
  parts.year = static_cast<std::int16_t>(1980 + (packed >> 25));
  parts.month = static_cast<std::int16_t>((packed >> 21) & 0x0F);
  parts.day = static_cast<std::int16_t>((packed >> 16) & 0x1F);
  parts.hour = static_cast<std::int16_t>((packed >> 11) & 0x1F);
  parts.minute = static_cast<std::int16_t>((packed >> 5) & 0x3F);
  // Doubling always gives an even second, at most 62; no field is checked against its calendar
  // range.
  parts.second = static_cast<std::int16_t>((packed & 0x1F) * 2);
  return parts;
}

std::string TwoDigitYear(int year) {
  return ZeroFilled(static_cast<std::int16_t>(year), 4).substr(2, 2);
}

std::string DosDateText(PackedDateTime packed) {
  const DateTimeParts parts = UnpackDateTime(packed);
  return TwoDigits(parts.month) + "-" + TwoDigits(parts.day) + "-" + TwoDigitYear(parts.year);
}

std::string DosTimeText(PackedDateTime packed) {
  const DateTimeParts parts = UnpackDateTime(packed);
  return TwoDigits(parts.hour) + ":" + TwoDigits(parts.minute) + ":" + TwoDigits(parts.second);
}

std::string MonthAbbrev(int month) {
  static constexpr const char* kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kNames[month - 1];
}

std::string FormatDateTime(std::string_view tmpl, const DateTimeParts& parts) {
  // Only the result is cut; the tags are searched in an upper-case copy of the whole template,
  // which the fills below never change.
  std::string result = CutText(tmpl, kMaxFormatted);
  // Tags are found in any case, but the untouched characters keep the template's case.
  const std::string upper = UpperText(tmpl);

  const std::string day = PadLeft(LongToText(parts.day), '0', 2);
  const std::string month = PadLeft(LongToText(parts.month), '0', 2);
  const std::string minute = PadLeft(LongToText(parts.minute), '0', 2);
  const std::string second = PadLeft(LongToText(parts.second), '0', 2);
  // The hour alone is padded with a blank: 9 gives " 9", while the other fields give "05".
  const std::string hour = PadLeft(LongToText(parts.hour), ' ', 2);
  std::string year = PadLeft(LongToText(parts.year), '0', 4);
  // Without a YYYY tag only the last two digits stay. With one, the search for YY finds the start
  // of YYYY and writes all four digits there.
  if (upper.find("YYYY") == std::string::npos) year = year.substr(2, 2);

  FillTag(upper, "DD", day, &result);
  FillTag(upper, "YY", year, &result);
  FillTag(upper, "MM", month, &result);
  FillTag(upper, "HH", hour, &result);
  FillTag(upper, "SS", second, &result);
  FillTag(upper, "II", minute, &result);
  FillTag(upper, "NNN", MonthAbbrev(parts.month), &result);
  return result;
}

// Moves January and February to months 13 and 14 of the year before, so that a leap day falls at
// the end of the year. For 1970-01-01 this gives year 1969, m 10, c 19 and ya 69, and then 693960
// + 25202 + 306 + 1 + 1721119 = 2440588.
std::int32_t DateToJulianDay(std::int32_t year, std::int32_t month, std::int32_t day) {
  if (month == 1 || month == 2) {
    year = Sub32(year, 1);
    month += 12;
  }
  const std::int32_t m = Sub32(month, 3);
  const std::int32_t c = year / 100;
  const std::int32_t ya = year % 100;
  // Each century holds a quarter of 146097 days and each year a quarter of 1461; the shift drops
  // the fraction, so 19 centuries give 693960.
  std::int32_t jd = Mul32(146097, c) >> 2;
  jd = Add32(jd, Mul32(1461, ya) >> 2);
  // (153m + 2) / 5 counts the days of the months from March up to month m: 0 for March, 31 for
  // April, 306 for January.
  jd = Add32(jd, Add32(Mul32(153, m), 2) / 5);
  jd = Add32(jd, day);
  return Add32(jd, kJulianBase);
}

// Runs DateToJulianDay backwards. For 2440588 it gets t 2877875, cent 19, r 102035, ya 69, d 307,
// u 1532, m 10 and day 1. Because m counts from March, 10 is January of the next year, which gives
// 1970-01-01.
void JulianDayToDate(std::int32_t julianDay, std::int32_t* year, std::int32_t* month,
                     std::int32_t* day) {
  const std::int32_t t = Sub32(Mul32(Sub32(julianDay, kJulianBase), 4), 1);
  const std::int32_t cent = t / 146097;
  const std::int32_t r = 4 * ((t % 146097) / 4) + 3;
  std::int32_t ya = r / 1461;
  const std::int32_t d = ((r % 1461) + 4) / 4;
  const std::int32_t u = 5 * d - 3;
  std::int32_t m = u / 153;
  *day = ((u % 153) + 5) / 5;
  if (m >= 10) {
    ++ya;
    m -= 12;
  }
  *month = m + 3;
  *year = 100 * cent + ya;
}

// Whole days give the date and the remainder gives the time of day: 86399 gives 1970-01-01
// 23:59:59. dayOfWeek stays 0.
DateTimeParts UnixToDateTime(std::int32_t seconds) {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  JulianDayToDate(seconds / kSecondsPerDay + kUnixEpochDay, &year, &month, &day);
  DateTimeParts parts;
  parts.year = static_cast<std::int16_t>(year);
  parts.month = static_cast<std::int16_t>(month);
  parts.day = static_cast<std::int16_t>(day);
  std::int32_t rest = seconds % kSecondsPerDay;
  parts.hour = static_cast<std::int16_t>(rest / 3600);
  rest %= 3600;
  parts.minute = static_cast<std::int16_t>(rest / 60);
  parts.second = static_cast<std::int16_t>(rest % 60);
  return parts;
}

// Each step wraps in 32 bits, so 2038-01-19 03:14:07 gives INT32_MAX and the second after it gives
// INT32_MIN.
std::int32_t DateTimeToUnix(const DateTimeParts& parts) {
  const std::int32_t days =
      Sub32(DateToJulianDay(parts.year, parts.month, parts.day), kUnixEpochDay);
  std::int32_t seconds = Mul32(days, kSecondsPerDay);
  seconds = Add32(seconds, parts.hour * 3600);
  seconds = Add32(seconds, parts.minute * 60);
  return Add32(seconds, parts.second);
}

// The result is always even: the unpacked second is even, and every other term is a multiple of
// 60.
std::int32_t PackedToUnix(PackedDateTime packed) { return DateTimeToUnix(UnpackDateTime(packed)); }

}  // namespace zok
