/*
 * Checks the formatting and conversion routines against tables of inputs and expected text. The
 * routines covered are Format with width, precision, index and '*' arguments, FloatToStr's
 * fifteen-digit general form, the strict integer and float parsers, and settings read from the C
 * locale. Most calls pass an explicit TFormatSettings, usually the invariant one. One test
 * replaces the process-wide settings and restores them at the end. Each rejected input is checked
 * by its EConvertError message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/SysUtils.h"

namespace vozez {
namespace {

// One Format call: a format string, arguments converted to TVarRec from a brace list, and the
// expected text. The expected text is empty where an error is expected.
struct FormatCase {
  const char* fmt;
  std::vector<TVarRec> args;
  const char* expected;
};

TEST(FormatTest, ItemsUnderInvariantSettings) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  // Worked rows. "%.5d" pads the digits of -42 to five, and the sign is extra. In "%1:s %0:s %s",
  // the plain %s continues after index 0 and takes "b". In "%*:s", the '*' takes the index 1 from
  // the first argument, which selects "a". "%.2s" and "%4s" count UTF-8 characters, not bytes.
  // "%u" of -1 shows the 64-bit unsigned value. "%.4f" of -0.00001 drops the minus sign.
  const FormatCase cases[] = {
      {"%d", {42}, "42"},
      {"[%5d|%-5d]", {42, 42}, "[   42|42   ]"},
      {"%.5d", {-42}, "-00042"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d", {18446744073709551615ull}, "18446744073709551615"},
      {"%u", {-1}, "18446744073709551615"},
      {"%x", {255}, "FF"},
      {"%.4X", {255u}, "00FF"},
      {"%x", {-1}, "FFFFFFFFFFFFFFFF"},
      {"%s and %s", {"a", String("b")}, "a and b"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {5, 42}, "   42"},
      {"[%-*.*f]", {8, 1, 2.26}, "[2.3     ]"},
      {"%*:s", {1, "a", "b"}, "a"},
      {"%.3s|", {"abcdef"}, "abc|"},
      {"%.2s|%4s|", {"\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA9"}, "\xC3\xA4\xC3\xB6|   \xC3\xA9|"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.000123456}, "-1.23E-004"},
      {"%e", {0.0}, "0.00000000000000E+000"},
      {"%.2e", {1e300}, "1.0E+300"},
      {"%f", {3.14159}, "3.14"},
      {"%.4f", {-0.00001}, "0.0000"},
      {"%.0f", {1e6}, "1000000"},
      {"%g", {1e20}, "1E20"},
      {"%g", {0.5}, "0.5"},
      {"%.3g", {1234.0}, "1.23E3"},
      {"%g", {123456.0}, "123456"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-1234.0}, "-1,234"},
      {"%n", {999.999}, "1,000.00"},
      {"%m", {-1234.5}, "-$1,234.50"},
      {"%p", {reinterpret_cast<const void*>(0xABC)}, "0000000000000ABC"},
      {"%p", {nullptr}, "0000000000000000"},
      {"%%d %s%%", {"x"}, "%d x%"},
      {"%D %S %F", {1, "a", 1.0}, "1 a 1.00"},
      {"no items", {}, "no items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(Format(c.fmt, c.args, fs), c.expected);
  }
}

TEST(FormatTest, SeparatorsComeFromTheSettings) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "EUR";
  // With these settings, CurrencyFormat 3 puts the amount first, then a space and the currency
  // string.
  fs.CurrencyFormat = 3;
  EXPECT_EQ(Format("%.2f", {1.5}, fs), "1,50");
  EXPECT_EQ(Format("%n", {1234.5}, fs), "1.234,50");
  EXPECT_EQ(Format("%m", {1234.5}, fs), "1.234,50 EUR");
  EXPECT_EQ(Format("%.3e", {1.5}, fs), "1,50E+000");
  EXPECT_EQ(Format("%g", {0.5}, fs), "0,5");
  // A '\0' thousand separator turns grouping off.
  fs.ThousandSeparator = '\0';
  EXPECT_EQ(Format("%n", {1234.5}, fs), "1234,50");
}

TEST(FormatTest, MalformedFormatOrWrongArgumentRaisesConvertError) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  // The failures cover a wrong argument type, too few arguments, a trailing or incomplete item, a
  // missing precision digit, an unknown letter, and an index past the last argument. The message
  // must quote the format string.
  const FormatCase cases[] = {
      {"%d", {"x"}, ""},      {"%s", {1}, ""},         {"%f", {1}, ""},     {"%d", {1.5}, ""},
      {"%p", {1}, ""},        {"%x", {2.0}, ""},       {"%d", {}, ""},      {"%d %d", {1}, ""},
      {"value %", {1}, ""},   {"%5", {1}, ""},         {"%.f", {1.0}, ""},  {"%q", {1}, ""},
      {"%*d", {"a", 1}, ""},  {"%3:d", {1, 2}, ""},    {"%-", {1}, ""},      {"%s", {true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    try {
      Format(c.fmt, c.args, fs);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message().find(String("'") + c.fmt + "'"), String::npos) << e.Message();
    }
  }
}

// 0.1 + 0.2 prints 0.3 because only 15 significant digits are shown. Fifteen integer digits stay
// plain, while 1E15 and above use an exponent. 0.0001 stays plain, while 0.00001 becomes 1E-5.
// -0.0 prints as "0".
TEST(FloatToStrTest, GeneralFifteenDigits) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  const struct {
    double v;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {-2.5e100, "-2.5E100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FloatToStr(c.v, fs), c.expected);
  }
  TFormatSettings comma = fs;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.5, comma), "-1,5");
  EXPECT_EQ(FloatToStr(1.5e-7, comma), "1,5E-7");
}

TEST(FloatToStrTest, ProcessWideSettingsAreUsedAndSettable) {
  // FormatSettings() returns a reference to the process-wide settings. They are saved and restored
  // so that later tests see the original values.
  TFormatSettings saved = FormatSettings();
  FormatSettings() = TFormatSettings::Invariant();
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(2.25), "2,25");
  // The call without a settings argument uses the process-wide decimal comma.
  EXPECT_EQ(Format("%.1f", {2.25}), "2,2");
  EXPECT_DOUBLE_EQ(StrToFloat("2,25"), 2.25);
  FormatSettings() = saved;
}

// StrToInt accepts a 32-bit range in decimal, or hexadecimal with $ or 0x. $FFFFFFFF is taken as
// the bit pattern -1, but $1FFFFFFFF is refused. Surrounding spaces are refused, and leading zeros
// are accepted.
TEST(StrToIntTest, StrictDecimalAndHexadecimal) {
  const struct {
    const char* text;
    std::int64_t v;
  } ok[] = {{"0", 0},        {"-17", -17},     {"+5", 5},
            {"$FF", 255},    {"0x1f", 31},     {"-$10", -16},
            {"2147483647", 2147483647},        {"-2147483648", -2147483647 - 1},
            {"$FFFFFFFF", -1}, {"007", 7}};
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.v);
  }
  for (const char* bad : {"", " 1", "1 ", "abc", "12a", "2147483648", "-2147483649", "$", "0x", "-", "$1FFFFFFFF",
                          "1.0", "$G"}) {
    SCOPED_TRACE(bad);
    try {
      StrToInt(bad);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + String(bad) + "' is not a valid integer value");
    }
  }
  // StrToInt64 is the 64-bit form: its limits are exact, and 16 hex F digits give -1.
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
}

// Underflow reads as 0, while overflow such as 1e999, or 0.001e400 (that is 1e397), is refused.
// Only the settings' decimal separator is accepted.
TEST(StrToFloatTest, StrictWithTheSettingsSeparator) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  const struct {
    const char* text;
    double v;
  } ok[] = {{"1.5", 1.5}, {"-0.25", -0.25}, {"1e3", 1000}, {"1.5E-2", 0.015}, {"+2", 2}, {".5", 0.5}, {"5.", 5},
            {"1e-400", 0}, {"-0.001e-330", 0}};
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(StrToFloat(c.text, fs), c.v);
  }
  const String huge = "1" + String(400, '0') + "e-1";  // 1E399, though the exponent is negative
  for (const char* bad : {"", "abc", "1,5", "1.5x", " 1", "1 ", "e5", "1e", "1e999", "0.001e400", ".", "-",
                          huge.c_str()}) {
    SCOPED_TRACE(bad);
    try {
      StrToFloat(bad, fs);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + String(bad) + "' is not a valid floating point value");
    }
  }
  TFormatSettings comma = fs;
  comma.DecimalSeparator = ',';
  EXPECT_DOUBLE_EQ(StrToFloat("1,5", comma), 1.5);
  EXPECT_THROW(StrToFloat("1.5", comma), EConvertError);
  // What FloatToStr writes reads back.
  for (double v : {1.0 / 3, -2.5e100, 1.5e-7, 123456789012345.0, HUGE_VAL}) {
    SCOPED_TRACE(v);
    String text = FloatToStr(v, comma);
    EXPECT_EQ(FloatToStr(StrToFloat(text, comma), comma), text);
  }
}

TEST(FormatSettingsTest, FromLocaleReadsTheEnvironmentLocale) {
  const char* old = std::getenv("LC_ALL");
  String saved = old ? old : "";
  // LC_ALL is set to C only while FromLocale runs, and it is restored before any expectation can
  // fail.
  setenv("LC_ALL", "C", 1);
  TFormatSettings fs = TFormatSettings::FromLocale();
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_EQ(fs.DecimalSeparator, '.');
  // The C locale has no thousand separator, so the field is '\0'.
  EXPECT_EQ(fs.ThousandSeparator, '\0');
  EXPECT_EQ(fs.DateSeparator, '/');
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.ShortDateFormat, "mm/dd/yyyy");
  EXPECT_EQ(fs.LongDateFormat, "dddd, mmmm d, yyyy");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(fs.TimeAMString, "AM");
  ASSERT_EQ(fs.LongMonthNames.size(), 12u);
  EXPECT_EQ(fs.LongMonthNames[11], "December");
  ASSERT_EQ(fs.ShortDayNames.size(), 7u);
  EXPECT_EQ(fs.ShortDayNames[0], "Sun");
  // The settings format a date the way the locale's D_FMT does.
  EXPECT_EQ(FormatDateTime("ddddd", EncodeDate(2026, 3, 7), fs), "03/07/2026");
}

}  // namespace
}  // namespace vozez
