/*
 * Table-driven checks of the variant helpers. VarToStr turns each kind of value into text under
 * format settings passed to it. VarEquals compares pairs of values, and each pair is tried in both
 * argument orders. Every case carries a label on the gtest trace, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "host/Variants.h"

namespace vozez {
namespace {

TEST(VariantsTest, VarToStrRendersEveryKindAndNeverRaises) {
  // Starts from the invariant settings and changes only the decimal separator and the short date
  // format. The "3,5" and "2024-02-29" results then show that the settings passed in are the ones
  // applied.
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = ',';
  comma.ShortDateFormat = "yyyy-mm-dd";
  // The negative integer case is one past 2^53 in size, so rendering it through a double would
  // turn its last digit 3 into 2.
  struct Case {
    const char* what;
    TVariant v;
    const char* expected;
  } cases[] = {
      {"null", TVariant(), ""},
      {"true", TVariant(true), "True"},
      {"false", TVariant(false), "False"},
      {"negative integer", TVariant(std::int64_t{-9007199254740993}), "-9007199254740993"},
      {"double with the locale's comma", TVariant(3.5), "3,5"},
      {"string kept", TVariant(String("a\"b\r\nc")), "a\"b\r\nc"},
      {"date at midnight has no time", TVariant::FromDateTime(EncodeDate(2024, 2, 29)), "2024-02-29"},
      {"date with time", TVariant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0)),
       "2024-02-29 13:05:09"},
      {"bytes as hex", TVariant(TBytes{0x00, 0x7f, 0xAB, 0xff}), "007FABFF"},
      {"empty bytes", TVariant(TBytes{}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Null and empty bytes both give the empty string. Bytes come out as upper-case hex with two
    // digits per byte: {0x00, 0x7f, 0xAB, 0xff} gives "007FABFF".
    EXPECT_EQ(VarToStr(c.v, comma), c.expected);
  }
}

TEST(VariantsTest, EqualityFollowsThePlatformRules) {
  // The large-integer pair is 2^53+1 and 2^53, which are equal as doubles, so that case passes
  // only if integers are compared exactly.
  struct Case {
    const char* what;
    TVariant a, b;
    bool equal;
  } cases[] = {
      {"two nulls", TVariant(), TVariant(), true},
      {"null and empty string", TVariant(), TVariant(String()), false},
      {"null and zero", TVariant(), TVariant(0), false},
      {"integer and equal double", TVariant(2), TVariant(2.0), true},
      {"integer and other double", TVariant(2), TVariant(2.5), false},
      {"large integers exactly", TVariant(std::int64_t{9007199254740993}), TVariant(std::int64_t{9007199254740992}),
       false},
      {"boolean and one", TVariant(true), TVariant(1), true},
      {"string and number never converted", TVariant(String("1")), TVariant(1), false},
      {"strings byte-wise", TVariant(String("Rome")), TVariant(String("rome")), false},
      {"equal strings", TVariant(String("Rome")), TVariant(String("Rome")), true},
      {"bytes byte-wise", TVariant(TBytes{1, 2}), TVariant(TBytes{1, 2}), true},
      {"bytes differ", TVariant(TBytes{1, 2}), TVariant(TBytes{1, 3}), false},
      {"bytes and their text", TVariant(TBytes{'a'}), TVariant(String("a")), false},
      {"dates by value", TVariant::FromDateTime(45000.5), TVariant::FromDateTime(45000.5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Across kinds, the cases show that numbers and booleans compare by value, while a string
    // never equals a number or bytes, and strings compare case-sensitively.
    EXPECT_EQ(VarEquals(c.a, c.b), c.equal);
    // The reversed order must give the same answer, so the rule cannot depend on which kind comes
    // first.
    EXPECT_EQ(VarEquals(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace vozez
