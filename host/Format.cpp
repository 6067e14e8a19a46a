// Format, FloatToStr and the decimal text of floating-point values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/FloatText.h"
#include "host/SysUtils.h"

namespace vozez {

namespace floattext {
namespace {

// Upper bound that Clamp applies to both significant digits and fixed decimals, so a request for
// 25 digits prints 18.
constexpr int kMaxDigits = 18;

/// The value rounded to `precision` significant digits: the digits (no
/// leading zero) and the decimal exponent x with value = d.ddd * 10^x.
struct Decimal {
  bool negative = false;
  String digits;
  int exponent = 0;
};

// Needs precision >= 1, which callers ensure through Clamp. Scientific output with precision-1
// fraction digits yields exactly `precision` digits: 1234.5 at precision 3 gives "1.23e+03", so
// digits becomes "123" and exponent 3.
Decimal ToDecimal(double v, int precision) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific,
                         precision - 1);
  Decimal d;
  // -0.0 has its sign bit set but is not reported as negative.
  d.negative = std::signbit(v) && v != 0;
  const char* p = buf;
  // Copies digits up to the 'e', skipping the '.' between the first digit and the rest.
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d.digits += *p;
  // from_chars rejects a leading '+', so it is skipped; a '-' is kept and parsed as part of the
  // exponent.
  if (p < r.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, d.exponent);
  return d;
}

// Writes "NAN", "INF" or "-INF" and returns true for a non-finite value. The sign of a NaN is
// ignored.
bool NonFinite(double v, String& out) {
  if (std::isnan(v)) {
    out = "NAN";
  } else if (std::isinf(v)) {
    out = v < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

// `lo` is 1 for significant digits and 0 for decimals after the point.
int Clamp(int precision, int lo) { return std::clamp(precision, lo, kMaxDigits); }

}  // namespace

// Picks plain or scientific notation from where the decimal point falls. For 1234.5 at precision
// 15, the digits trim to "12345" with point 4, giving "1234.5". 0.0001234 has point -3 and gives
// "0.0001234". 1e-5 has point -4 and gives "1E-5". 1e20 has point 21, above 15, and gives "1E20".
String General(double v, int precision, char decimalSep) {
  String out;
  if (NonFinite(v, out)) return out;
  // Both zeros print as "0"; -0.0 gets no sign.
  if (v == 0) return "0";
  precision = Clamp(precision, 1);
  Decimal d = ToDecimal(v, precision);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.negative) out += '-';
  const int point = d.exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(d.digits.size());
  if (point > precision || point < -3) {
    out += d.digits[0];
    if (n > 1) {
      out += decimalSep;
      out.append(d.digits, 1);
    }
    out += 'E';
    out += std::to_string(d.exponent);
  } else if (point <= 0) {
    out += '0';
    out += decimalSep;
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out += decimalSep;
    out.append(d.digits, static_cast<std::size_t>(point));
  }
  return out;
}

// Keeps all `precision` digits with no trimming, and the exponent always has a sign and at least
// three digits. 1234.5 at precision 3 gives "1.23E+003"; 0 at precision 3 gives "0.00E+000".
String Exponent(double v, int precision, char decimalSep) {
  String out;
  if (NonFinite(v, out)) return out;
  precision = Clamp(precision, 1);
  Decimal d = ToDecimal(v, precision);
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += decimalSep;
    out.append(d.digits, 1);
  }
  out += 'E';
  out += d.exponent < 0 ? '-' : '+';
  String e = std::to_string(std::abs(d.exponent));
  if (e.size() < 3) out.append(3 - e.size(), '0');
  out += e;
  return out;
}

// A minus sign is written only when some printed digit is nonzero, so -0.001 with 2 decimals gives
// "0.00". A thousandSep of '\0' disables grouping, and with 0 decimals no separator is written
// because the text has no '.'.
String Fixed(double v, int decimals, char decimalSep, char thousandSep) {
  String out;
  if (NonFinite(v, out)) return out;
  decimals = Clamp(decimals, 0);
  // 309 integer digits at most, the point and the decimals.
  char buf[400];
  // The largest double has 309 integer digits; with the point and at most 18 decimals, 400 bytes
  // is enough.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  bool nonZero = text.find_first_of("123456789") != std::string_view::npos;
  if (std::signbit(v) && nonZero) out += '-';
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Inserts a separator before each group of three digits counted from the right: for "1234567"
    // it fires at i = 1 and i = 4, giving "1,234,567".
    if (thousandSep && i > 0 && (whole.size() - i) % 3 == 0) out += thousandSep;
    out += whole[i];
  }
  if (point != std::string_view::npos) {
    out += decimalSep;
    out.append(text.substr(point + 1));
  }
  return out;
}

}  // namespace floattext

String FloatToStr(double v) { return FloatToStr(v, FormatSettings()); }

// General format with 15 significant digits and the settings' decimal separator only.
String FloatToStr(double v, const TFormatSettings& fs) {
  return floattext::General(v, 15, fs.DecimalSeparator);
}

namespace {

/// One parsed format item and the state of the argument cursor.
class Formatter {
 public:
  // Holds the format text, the arguments and the settings by reference, so all three must outlive
  // the Formatter; Format keeps them alive for the single Run call.
  Formatter(std::string_view fmt, const std::vector<TVarRec>& args, const TFormatSettings& fs)
      : fmt_(fmt), args_(args), fs_(fs) {}

  // Copies literal text, turns "%%" into '%', and hands every other '%' to Item, which parses from
  // pos_ and leaves pos_ after the type letter. A lone trailing '%' reaches Item, where Peek gives
  // '\0' and the item is rejected.
  String Run() {
    String out;
    std::size_t i = 0;
    while (i < fmt_.size()) {
      std::size_t pct = fmt_.find('%', i);
      if (pct == std::string_view::npos) pct = fmt_.size();
      out.append(fmt_.substr(i, pct - i));
      if (pct == fmt_.size()) break;
      pos_ = pct + 1;
      if (Peek() == '%') {
        out += '%';
        i = pos_ + 1;
        continue;
      }
      out += Item();
      i = pos_;
    }
    return out;
  }

 private:
  // The message quotes the whole format string, not just the failing item.
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + String(fmt_) + "' invalid or incompatible with argument");
  }

  // '\0' past the end serves as the end marker for all parsing checks.
  char Peek() const { return pos_ < fmt_.size() ? fmt_[pos_] : '\0'; }

  // next_ is the argument cursor: each converted item and each '*' consumes one argument, and an
  // index prefix moves the cursor.
  const TVarRec& NextArg() {
    if (next_ >= args_.size()) throw EConvertError("No argument for format '" + String(fmt_) + "'");
    return args_[next_++];
  }

  /// Digits or '*' (taken from the next argument, which must be an integer).
  bool Number(int& value) {
    // A '*' value is clamped to ±1000000; a negative value is kept here so that Item can turn it
    // into left justification.
    if (Peek() == '*') {
      ++pos_;
      const TVarRec& a = NextArg();
      if (auto* i = std::get_if<std::int64_t>(&a))
        value = static_cast<int>(std::clamp<std::int64_t>(*i, -1000000, 1000000));
      else if (auto* u = std::get_if<std::uint64_t>(&a))
        value = static_cast<int>(std::min<std::uint64_t>(*u, 1000000));
      else
        Invalid();
      return true;
    }
    if (Peek() < '0' || Peek() > '9') return false;
    long long v = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      // Saturates at 1000000, so a long digit run cannot overflow the int.
      v = std::min(v * 10 + (Peek() - '0'), 1000000LL);
      ++pos_;
    }
    value = static_cast<int>(v);
    return true;
  }

  // Grammar: [index ':'] ['-'] [width] ['.' precision] type. The leading number is taken first and
  // is an index only when ':' follows. "%1:s" sets next_ to 1, so later items continue from
  // argument 2. Otherwise that number was the width, and a '-' cannot follow it. In "%-5d" the
  // first Number fails at '-', so left is set and the width becomes 5.
  String Item() {
    bool left = false;
    int width = 0, precision = -1, n = 0;
    bool haveNumber = Number(n);
    if (haveNumber && Peek() == ':') {
      ++pos_;
      if (n < 0) Invalid();
      next_ = static_cast<std::size_t>(n);
      haveNumber = false;
    }
    if (!haveNumber) {
      if (Peek() == '-') {
        left = true;
        ++pos_;
      }
      Number(width);
    } else {
      width = n;
    }
    if (width < 0) {  // a negative '*' width left-justifies
      left = true;
      width = -width;
    }
    if (Peek() == '.') {
      ++pos_;
      // A '.' must be followed by digits or '*'.
      if (!Number(precision)) Invalid();
    }
    char type = Peek();
    if (type == '\0') Invalid();
    ++pos_;
    // OR-ing with 0x20 lower-cases an ASCII letter, so "%D" and "%d" behave alike.
    String text = Convert(static_cast<char>(type | 0x20), precision, NextArg());
    // Width counts UTF-8 characters, not bytes, and pads with spaces only.
    int chars = Utf8Length(text);
    if (chars < width) {
      String pad(static_cast<std::size_t>(width - chars), ' ');
      text = left ? text + pad : pad + text;
    }
    return text;
  }

  // For integers, precision is a minimum digit count: 42 with precision 5 gives "00042". A
  // precision of -1, meaning unset, leaves the digits as they are.
  static String ZeroPad(String digits, int precision) {
    if (precision > static_cast<int>(digits.size()))
      digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
    return digits;
  }

  String Convert(char type, int precision, const TVarRec& a) {
    const auto* i64 = std::get_if<std::int64_t>(&a);
    const auto* u64 = std::get_if<std::uint64_t>(&a);
    const auto* dbl = std::get_if<double>(&a);
    switch (type) {
      case 'd':
        if (i64) {
          // The magnitude is found by unsigned negation, so INT64_MIN does not overflow. The minus
          // sign goes outside the zero padding: -42 with precision 4 gives "-0042".
          std::uint64_t mag = *i64 < 0 ? 0 - static_cast<std::uint64_t>(*i64) : static_cast<std::uint64_t>(*i64);
          return (*i64 < 0 ? "-" : "") + ZeroPad(std::to_string(mag), precision);
        }
        if (u64) return ZeroPad(std::to_string(*u64), precision);
        break;
      case 'u':
        // Negative values print as their 64-bit two's-complement value: -1 gives
        // 18446744073709551615.
        if (i64) return ZeroPad(std::to_string(static_cast<std::uint64_t>(*i64)), precision);
        if (u64) return ZeroPad(std::to_string(*u64), precision);
        break;
      case 'x':
        if (i64) return IntToHex(static_cast<std::uint64_t>(*i64), precision);
        if (u64) return IntToHex(*u64, precision);
        break;
      case 'e':
        // Default precisions: 15 significant digits for 'e' and 'g', 2 decimals for 'f' and 'n',
        // and CurrencyDecimals for 'm'.
        if (dbl) return floattext::Exponent(*dbl, precision < 0 ? 15 : precision, fs_.DecimalSeparator);
        break;
      case 'f':
        if (dbl) return floattext::Fixed(*dbl, precision < 0 ? 2 : precision, fs_.DecimalSeparator, '\0');
        break;
      case 'g':
        if (dbl) return floattext::General(*dbl, precision < 0 ? 15 : precision, fs_.DecimalSeparator);
        break;
      case 'n':
        if (dbl)
          return floattext::Fixed(*dbl, precision < 0 ? 2 : precision, fs_.DecimalSeparator,
                                  fs_.ThousandSeparator);
        break;
      case 'm':
        if (dbl) return Currency(*dbl, precision < 0 ? fs_.CurrencyDecimals : precision);
        break;
      case 'p':
        if (auto* p = std::get_if<const void*>(&a))
          return IntToHex(reinterpret_cast<std::uintptr_t>(*p), 16);
        break;
      case 's':
        // A precision limits the string through Utf8Head.
        if (auto* s = std::get_if<String>(&a)) return precision < 0 ? *s : Utf8Head(*s, precision);
        break;
      default:
        break;
    }
    // Reached both for an unknown type letter and for an argument of the wrong kind, such as "%d"
    // given a double.
    Invalid();
  }

  // Formats the magnitude, then places CurrencyString by CurrencyFormat: 1 after, 2 before with a
  // space, 3 after with a space, and any other value before. The minus sign leads the whole text
  // and only when the amount shows a nonzero digit: -1234.5 with 2 decimals, format 3, ','
  // grouping and "$" gives "-1,234.50 $".
  String Currency(double v, int decimals) const {
    // Non-finite values print as NAN/INF/-INF with no currency string.
    if (!std::isfinite(v)) return floattext::Fixed(v, 0, '.', '\0');
    String amount = floattext::Fixed(std::fabs(v), decimals, fs_.DecimalSeparator, fs_.ThousandSeparator);
    String s;
    switch (fs_.CurrencyFormat) {
      case 1: s = amount + fs_.CurrencyString; break;
      case 2: s = fs_.CurrencyString + " " + amount; break;
      case 3: s = amount + " " + fs_.CurrencyString; break;
      default: s = fs_.CurrencyString + amount; break;
    }
    bool nonZero = amount.find_first_of("123456789") != String::npos;
    return (v < 0 && nonZero ? "-" : "") + s;
  }

  std::string_view fmt_;
  const std::vector<TVarRec>& args_;
  const TFormatSettings& fs_;
  // Index in fmt_ of the next character to parse.
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

String Format(std::string_view fmt, const std::vector<TVarRec>& args) {
  return Format(fmt, args, FormatSettings());
}

String Format(std::string_view fmt, const std::vector<TVarRec>& args, const TFormatSettings& fs) {
  return Formatter(fmt, args, fs).Run();
}

}  // namespace vozez
