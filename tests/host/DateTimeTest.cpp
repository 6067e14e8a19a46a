/*
 * Tests for date-time values. The whole part counts days from 30 December 1899, which is 0, and
 * the fraction is the time of day. The tests cover encoding and decoding with their range checks,
 * the weekday, agreement with the system clock, and FormatDateTime's specifiers, quoting and
 * settings under the invariant locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "host/SysUtils.h"

namespace vozez {
namespace {

TEST(DateTimeTest, EncodeDateCountsDaysFromTheEpoch) {
  // Worked example: 1900-01-01 is 2 because 1899-12-30 is 0 and 1899-12-31 is 1. Likewise
  // 2000-02-29 is 36526 + 31 + 28 = 36585.
  const struct {
    int y, m, d;
    double v;
  } cases[] = {{1899, 12, 30, 0},  {1899, 12, 31, 1},     {1900, 1, 1, 2},       {2000, 1, 1, 36526},
               {1899, 12, 29, -1}, {1800, 1, 1, -36522},  {1, 1, 1, -693593},    {9999, 12, 31, 2958465},
               {2000, 2, 29, 36585}, {2026, 3, 7, 46088}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.v);
    int y, m, d;
    DecodeDate(c.v, y, m, d);
    // Dates are compared packed as yyyymmdd, so a failure shows the whole date at once; 29
    // February 2000 packs to 20000229.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

// Days 29 to 31 that do not exist throw EConvertError and are skipped, so every real day
// round-trips. 1900 and 2100 have no 29 February, while 1600 and 2000 do.
TEST(DateTimeTest, DecodeRoundTripsEveryDayOfSomeYears) {
  for (int y : {1, 1600, 1899, 1900, 1999, 2000, 2100, 9999}) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= 31; ++d) {
        TDateTime dt;
        try {
          dt = EncodeDate(y, m, d);
        } catch (const EConvertError&) {
          continue;
        }
        int yy, mm, dd;
        DecodeDate(dt, yy, mm, dd);
        ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
      }
    }
  }
}

TEST(DateTimeTest, InvalidDatesAndTimesRaiseConvertError) {
  // 1900 is not a leap year because it is a century not divisible by 400. Years 0 and 10000 fall
  // outside 1 to 9999.
  const int dates[][3] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
                          {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : dates) {
    SCOPED_TRACE(testing::Message() << d[0] << '-' << d[1] << '-' << d[2]);
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError);
  }
  // Each case pushes one field one step past its top, or makes the hour negative.
  const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : times) EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
  int y, m, d;
  // NaN is no day at all, and 1e12 lies far beyond 9999-12-31, which is 2958465.
  EXPECT_THROW(DecodeDate(NAN, y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(1e12, y, m, d), EConvertError);
}

TEST(DateTimeTest, TimeIsTheFractionAndNegativeDatesCountBack) {
  // Noon is half a day and 06:00 is a quarter.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  int h, n, s, ms;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
  // -1.25 is 29 December 1899, 06:00: the fraction's absolute value is the time.
  int y, m, d;
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25, TFormatSettings::Invariant()), "1899-12-29 06:00");
  // A value a hair below midnight rounds to the next day, not to 24:00.
  DecodeDate(EncodeDate(2026, 3, 7) - 1e-10, y, m, d);
  DecodeTime(EncodeDate(2026, 3, 7) - 1e-10, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20260307);
  // No field can be negative, so a zero sum means 00:00:00.000.
  EXPECT_EQ(h + n + s + ms, 0);
}

TEST(DateTimeTest, DayOfWeekSundayIsOne) {
  EXPECT_EQ(DayOfWeek(0), 7);  // 30 December 1899 was a Saturday
  EXPECT_EQ(DayOfWeek(-1), 6);
  // 1 January 1970 was a Thursday, which is 5 when Sunday is 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(1970, 1, 1)), 5);
  // 8 March 2026 is the Sunday after the Saturday above, and the 0.9 fraction does not move the
  // day.
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 3, 8) + 0.9), 1);
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);  // a Monday (proleptic Gregorian)
}

// Only the year is compared with the clock; Date() must carry no fraction, and Time() must stay
// within a single day.
TEST(DateTimeTest, NowAgreesWithTheSystemClock) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  TDateTime now = Now();
  int y, m, d;
  DecodeDate(now, y, m, d);
  EXPECT_EQ(y, local.tm_year + 1900);
  EXPECT_EQ(Date(), std::floor(Date()));
  TDateTime time = Time();
  EXPECT_GE(time, 0.0);
  EXPECT_LT(time, 1.0);
}

// Invariant settings make the expected strings independent of the process's locale.
class FormatDateTimeTest : public testing::Test {
 protected:
  const TFormatSettings fs = TFormatSettings::Invariant();
  // Saturday 7 March 2026, 14:05:09.045
  const TDateTime dt = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 45);
};

TEST_F(FormatDateTimeTest, Specifiers) {
  const struct {
    const char* fmt;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2026-03-07 14:05:09.045"},
      {"d/m/yy", "7/3/26"},
      {"dd mmm yyyy", "07 Mar 2026"},
      {"dddd, mmmm d", "Saturday, March 7"},
      {"ddd", "Sat"},
      {"h:n:s z", "14:5:9 45"},
      {"hh:nn am/pm", "02:05 pm"},
      {"h AM/PM", "2 PM"},
      {"h a/p", "2 p"},
      {"hh ampm", "02 PM"},
      {"HH:MM", "14:05"},
      {"hh m", "14 5"},
      {"mm/dd hh", "03/07 14"},
      {"c", "03/07/2026 14:05:09"},
      {"", "03/07/2026 14:05:09"},
      {"ddddd", "03/07/2026"},
      {"dddddd", "Saturday, 07 March 2026"},
      {"t", "14:05"},
      {"tt", "14:05:09"},
      {"'Date:' yyyy \"h\" 'mm", "Date: 2026 h mm"},
      {"hh 'am/pm'", "14 am/pm"},
      {"[x]", "[x]"},
  };
  // Worked cases: "m" right after an hour means minutes ("hh m" gives "14 5"), but elsewhere it
  // means the month. "c" and the empty format give the short date and then the long time. Quoted
  // text is copied as it is, and "[x]" has no specifier.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(FormatDateTime(c.fmt, dt, fs), c.expected);
  }
}

TEST_F(FormatDateTimeTest, TwelveHourClockAtMidnightAndNoon) {
  const TDateTime day = EncodeDate(2026, 3, 7);
  // Hour 0 prints as 12 am. The trailing "h" in the third case prints 13, so only the hour before
  // the am/pm marker switches to twelve-hour.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", day + EncodeTime(0, 30, 0, 0), fs), "12:30 am");
  EXPECT_EQ(FormatDateTime("h:nn am/pm", day + EncodeTime(12, 0, 0, 0), fs), "12:00 pm");
  EXPECT_EQ(FormatDateTime("h:nn am/pm h", day + EncodeTime(13, 0, 0, 0), fs), "1:00 pm 13");
}

TEST_F(FormatDateTimeTest, CLeavesTheTimeOutAtExactlyMidnight) {
  const TDateTime day = EncodeDate(2026, 3, 7);
  // At exactly midnight "c" prints the date alone, but one millisecond later it adds 00:00:00.
  EXPECT_EQ(FormatDateTime("c", day, fs), "03/07/2026");
  EXPECT_EQ(FormatDateTime("c", day + EncodeTime(0, 0, 0, 1), fs), "03/07/2026 00:00:00");
}

TEST_F(FormatDateTimeTest, SeparatorsNamesAndPatternsComeFromTheSettings) {
  TFormatSettings de = fs;
  de.DateSeparator = '.';
  de.TimeSeparator = '-';
  de.ShortDateFormat = "dd/mm/yyyy";
  de.LongTimeFormat = "hh:nn:ss";
  de.LongMonthNames[2] = "M\xC3\xA4rz";
  de.TimeAMString = "vorm.";
  de.TimePMString = "nachm.";
  // "c" expands ShortDateFormat and LongTimeFormat, and the settings' separators replace '/' and
  // ':'.
  EXPECT_EQ(FormatDateTime("c", dt, de), "07.03.2026 14-05-09");
  EXPECT_EQ(FormatDateTime("d. mmmm", dt, de), "7. M\xC3\xA4rz");
  EXPECT_EQ(FormatDateTime("h ampm", dt, de), "2 nachm.");
  // A pattern that names itself does not recurse without end.
  de.ShortDateFormat = "c";
  EXPECT_NO_THROW(FormatDateTime("c", dt, de));
  // Settings without name lists fall back to English names.
  TFormatSettings bare;
  EXPECT_EQ(FormatDateTime("ddd mmmm", dt, bare), "Sat March");
}

TEST_F(FormatDateTimeTest, ToStrUsesTheProcessSettings) {
  // FormatSettings() is process-wide, so the test saves it first and restores it afterwards for
  // the tests that follow.
  TFormatSettings saved = FormatSettings();
  FormatSettings() = fs;
  EXPECT_EQ(DateTimeToStr(dt), "03/07/2026 14:05:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 7)), "03/07/2026");
  EXPECT_EQ(DateToStr(dt), "03/07/2026");
  EXPECT_EQ(TimeToStr(dt), "14:05:09");
  FormatSettings() = saved;
}

}  // namespace
}  // namespace vozez
