/*
 * Tests DOS packing against a layout built field by field, then the fixed texts and template
 * formatting. It also checks the calendar arithmetic against an independent day count for every
 * date from 1601 to 9999. Unix seconds are checked at known values, on round trips over the 32-bit
 * range, on the wrap past that range, and on extreme inputs that a sanitizer build watches for
 * undefined arithmetic.
 */
#include "support/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zok {
namespace {

// dayOfWeek is left at 0, the value that UnpackDateTime and UnixToDateTime give, so ExpectParts
// can compare it too.
DateTimeParts Parts(int year, int month, int day, int hour, int minute, int second) {
  DateTimeParts parts;
  parts.year = static_cast<std::int16_t>(year);
  parts.month = static_cast<std::int16_t>(month);
  parts.day = static_cast<std::int16_t>(day);
  parts.hour = static_cast<std::int16_t>(hour);
  parts.minute = static_cast<std::int16_t>(minute);
  parts.second = static_cast<std::int16_t>(second);
  return parts;
}

void ExpectParts(const DateTimeParts& actual, const DateTimeParts& expected) {
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.second, expected.second);
  EXPECT_EQ(actual.dayOfWeek, expected.dayOfWeek);
}

// 7 March 1994 09:05:08, written out field by field from the packed layout:
// date (94 - 80) << 9 | 3 << 5 | 7, time 9 << 11 | 5 << 5 | 8 / 2.
constexpr PackedDateTime kSample = ((14u << 9 | 3u << 5 | 7u) << 16) | (9u << 11 | 5u << 5 | 4u);

TEST(PackedDateTimeTest, PacksIntoTheDosLayout) {
  EXPECT_EQ(PackDateTime(Parts(1994, 3, 7, 9, 5, 8)), kSample);
  // Midnight of 1980-01-01: the year field is 0, month 1 << 21 is 0x200000 and day 1 << 16 is
  // 0x10000.
  EXPECT_EQ(PackDateTime(Parts(1980, 1, 1, 0, 0, 0)), 0x00210000u);
  // The last packable moment: year 127 << 25, month 12 << 21 and day 31 << 16 make 0xFF9F0000, and
  // hour 23 << 11, minute 59 << 5 and second field 29 make 0xBF7D.
  EXPECT_EQ(PackDateTime(Parts(2107, 12, 31, 23, 59, 59)), 0xFF9FBF7Du);
  // An odd second loses its last bit.
  EXPECT_EQ(PackDateTime(Parts(1994, 3, 7, 9, 5, 9)), kSample);
}

TEST(PackedDateTimeTest, UnpacksWithEvenSecondAndNoDayOfWeek) {
  ExpectParts(UnpackDateTime(kSample), Parts(1994, 3, 7, 9, 5, 8));
  ExpectParts(UnpackDateTime(0xFF9FBF7Du), Parts(2107, 12, 31, 23, 59, 58));
  // With all bits set, the fields unpack beyond any calendar, such as month 15 and second 62,
  // since nothing is checked.
  ExpectParts(UnpackDateTime(0xFFFFFFFFu), Parts(2107, 15, 31, 31, 63, 62));
  DateTimeParts with_weekday = Parts(1994, 3, 7, 9, 5, 8);
  with_weekday.dayOfWeek = 1;
  EXPECT_EQ(PackDateTime(with_weekday), kSample);
}

TEST(DosTextTest, AlwaysEightCharacters) {
  struct Case {
    PackedDateTime packed;
    std::string_view date;
    std::string_view time;
  };
  const Case kCases[] = {
      {kSample, "03-07-94", "09:05:08"},
      {PackDateTime(Parts(1980, 1, 1, 0, 0, 0)), "01-01-80", "00:00:00"},
      {PackDateTime(Parts(2000, 12, 31, 23, 59, 58)), "12-31-00", "23:59:58"},
      {PackDateTime(Parts(2005, 10, 10, 10, 10, 10)), "10-10-05", "10:10:10"},
      {PackDateTime(Parts(2107, 2, 28, 12, 0, 0)), "02-28-07", "12:00:00"},
  };
  // The year 2107 is written as 07, because only the last two digits of the year show.
  for (const Case& c : kCases) {
    EXPECT_EQ(DosDateText(c.packed), c.date);
    EXPECT_EQ(DosTimeText(c.packed), c.time);
  }
}

TEST(MonthAbbrevTest, NamesAndOutOfRange) {
  const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) EXPECT_EQ(MonthAbbrev(month), kNames[month - 1]);
  EXPECT_EQ(MonthAbbrev(0), "???");
  EXPECT_EQ(MonthAbbrev(13), "???");
  EXPECT_EQ(MonthAbbrev(-1), "???");
}

TEST(FormatDateTimeTest, FillsTags) {
  const DateTimeParts kWhen = Parts(1994, 3, 7, 9, 5, 8);
  struct Case {
    std::string_view tmpl;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"MM-DD-YY", "03-07-94"},
      {"HH:II", " 9:05"},
      {"hh:ii", " 9:05"},
      {"HH:II:SS", " 9:05:08"},
      {"DD NNN YYYY", "07 Mar 1994"},
      {"dd-nnn-yy", "07-Mar-94"},
      {"YYYY-MM-DD", "1994-03-07"},
      // Only the first occurrence of a tag is filled.
      {"DD DD", "07 DD"},
      // Untouched characters keep the template's case.
      {"Date: DD", "Date: 07"},
      {"no tags here", "no tags here"},
      {"a long template without tags", "a long template"},
      // A tag that begins past the 15th character is dropped, one that straddles it is cut.
      {"..............DD", "..............0"},
      {"................DD", "..............."},
      {"", ""},
  };
  // In the first cut case, 14 dots and DD are cut to 15 characters, so only the 0 of the day 07
  // lands.
  for (const Case& c : kCases) EXPECT_EQ(FormatDateTime(c.tmpl, kWhen), c.expected) << c.tmpl;
}

TEST(FormatDateTimeTest, WidthsAndPadding) {
  EXPECT_EQ(FormatDateTime("HH:II:SS", Parts(2001, 12, 31, 23, 59, 0)), "23:59:00");
  // A zero hour is padded with a blank, not with a zero.
  EXPECT_EQ(FormatDateTime("HH", Parts(2001, 1, 1, 0, 0, 0)), " 0");
  EXPECT_EQ(FormatDateTime("YY", Parts(2005, 1, 1, 0, 0, 0)), "05");
  // A year below 1000 gets a leading zero in its four-digit form.
  EXPECT_EQ(FormatDateTime("YYYY", Parts(805, 1, 1, 0, 0, 0)), "0805");
  EXPECT_EQ(FormatDateTime("NNN", Parts(2005, 13, 1, 0, 0, 0)), "???");
}

// Days since 1970-01-01 of a proleptic Gregorian date, counted in eras of 400 years; an
// independent way to the same number as the Julian day arithmetic under test.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Shifts January and February to the year before, as the code under test does. era then rounds
  // down for negative years, so yoe is always 0 to 399. For 1970-01-01: y is 1969, era 4, yoe 369,
  // doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 1900 has no 29 February, while 2000 has one.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

TEST(CalendarTest, JulianDayKnownValues) {
  EXPECT_EQ(DateToJulianDay(1970, 1, 1), 2440588);
  EXPECT_EQ(DateToJulianDay(2000, 3, 1), 2451605);
  EXPECT_EQ(DateToJulianDay(2000, 2, 29), 2451604);
  // 1900 is not a leap year, so 1 March follows 28 February.
  EXPECT_EQ(DateToJulianDay(1900, 3, 1) - DateToJulianDay(1900, 2, 28), 1);
  EXPECT_EQ(DateToJulianDay(2000, 1, 1), 2451545);
  std::int32_t year = 0, month = 0, day = 0;
  JulianDayToDate(2451605 - 1, &year, &month, &day);
  EXPECT_EQ(year, 2000);
  EXPECT_EQ(month, 2);
  EXPECT_EQ(day, 29);
}

TEST(CalendarTest, EveryDateFrom1601To9999RoundTrips) {
  // expected_jd counts up by one for each date in calendar order. So any gap or repeat in
  // DateToJulianDay fails, as well as any mismatch with DaysFromCivil.
  std::int32_t expected_jd = DateToJulianDay(1601, 1, 1);
  ASSERT_EQ(expected_jd, DaysFromCivil(1601, 1, 1) + 2440588);
  for (int y = 1601; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysInMonth(y, m); ++d, ++expected_jd) {
        const std::int32_t jd = DateToJulianDay(y, m, d);
        if (jd != expected_jd || jd != DaysFromCivil(y, m, d) + 2440588) {
          // FAIL ends the test at the first bad date, so the report holds one line and not one
          // line per later date.
          FAIL() << y << "-" << m << "-" << d << " gave " << jd;
        }
        std::int32_t year = 0, month = 0, day = 0;
        JulianDayToDate(jd, &year, &month, &day);
        if (year != y || month != m || day != d) {
          FAIL() << jd << " gave " << year << "-" << month << "-" << day << " for " << y << "-" << m
                 << "-" << d;
        }
      }
    }
  }
}

TEST(CalendarTest, UnixTimeKnownValues) {
  struct Case {
    DateTimeParts parts;
    std::int32_t seconds;
  };
  // 1994-03-07 is 8831 days after 1970-01-01, and 09:05:00 adds 9 * 3600 + 5 * 60 = 32700 seconds.
  // 2038-01-19 03:14:07 is the largest signed 32-bit count.
  const Case kCases[] = {
      {Parts(1970, 1, 1, 0, 0, 0), 0},           {Parts(1970, 1, 1, 23, 59, 59), 86399},
      {Parts(1970, 1, 2, 0, 0, 0), 86400},       {Parts(1994, 3, 7, 9, 5, 0), 8831 * 86400 + 32700},
      {Parts(2000, 2, 29, 12, 0, 0), 951825600}, {Parts(2038, 1, 19, 3, 14, 7), 2147483647},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DateTimeToUnix(c.parts), c.seconds) << c.seconds;
    ExpectParts(UnixToDateTime(c.seconds), c.parts);
  }
}

TEST(CalendarTest, UnixTimeRoundTripsOverTheSupportedRange) {
  // Every day from 1970 to 2038, at a time of day that moves through all hours,
  // minutes and seconds.
  for (std::int64_t s = 0; s <= INT32_MAX; s += 86400 + 3607) {
    // s is 64-bit, so the step past INT32_MAX ends the loop without overflow and this cast is
    // always in range. Each step of 3607 seconds moves the time of day on by 1 hour and 7 seconds.
    const auto seconds = static_cast<std::int32_t>(s);
    ASSERT_EQ(DateTimeToUnix(UnixToDateTime(seconds)), seconds);
  }
}

TEST(CalendarTest, PastTheRangeWrapsLikeThirtyTwoBits) {
  // One second after the last representable one wraps to the most negative value.
  EXPECT_EQ(DateTimeToUnix(Parts(2038, 1, 19, 3, 14, 8)), INT32_MIN);
  // The expected value is computed in 64 bits and then kept to its low 32 bits, the same bits that
  // the wrapping arithmetic leaves.
  const std::int64_t far = (DaysFromCivil(9999, 12, 31) * 86400 + 86399) & 0xFFFFFFFF;
  EXPECT_EQ(static_cast<std::uint32_t>(DateTimeToUnix(Parts(9999, 12, 31, 23, 59, 59))),
            static_cast<std::uint32_t>(far));
}

TEST(CalendarTest, ExtremeInputsStayDefined) {
  // Meaningless results are allowed out here; a sanitizer build checks there is no
  // undefined arithmetic on the way to them.
  const std::int32_t kExtremes[] = {INT32_MIN, -1, 0, INT32_MAX};
  for (std::int32_t a : kExtremes) {
    for (std::int32_t b : kExtremes) {
      static_cast<void>(DateToJulianDay(a, 1, b));
      static_cast<void>(DateToJulianDay(a, b, a));
    }
    std::int32_t year = 0, month = 0, day = 0;
    JulianDayToDate(a, &year, &month, &day);
    static_cast<void>(UnixToDateTime(a));
  }
  // The largest and smallest 16-bit fields; hour * 3600 still fits an int before Add32 wraps the
  // sum.
  static_cast<void>(DateTimeToUnix(Parts(32767, 2, 32767, 32767, 32767, 32767)));
  static_cast<void>(DateTimeToUnix(Parts(-32768, 1, -32768, -32768, -32768, -32768)));
}

TEST(CalendarTest, PackedToUnix) {
  // 32708 seconds is 09:05:08, the time of the packed sample, and 315532800 is the 3652 days from
  // 1970 to 1980.
  EXPECT_EQ(PackedToUnix(kSample), 8831 * 86400 + 32708);
  EXPECT_EQ(PackedToUnix(PackDateTime(Parts(1980, 1, 1, 0, 0, 0))), 315532800);
  // kSample | 0x1F sets the second field to 31, that is 62 seconds, and 0x00210001 sets it to 2
  // seconds; each result stays even.
  for (PackedDateTime packed : {kSample, kSample | 0x1Fu, 0x00210001u, 0x5C9FBF7Du}) {
    EXPECT_EQ(PackedToUnix(packed) % 2, 0) << packed;
  }
}

}  // namespace
}  // namespace zok
