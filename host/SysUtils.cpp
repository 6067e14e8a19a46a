// Conversions from text, operating-system errors and the format settings.
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/SysUtils.h"
#include "platform/Files.h"

namespace vozez {

// ---------------------------------------------------------------------------
// Integers and floating point from text

namespace {

[[noreturn]] void NotAnInteger(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid integer value");
}

/// Strict integer text (see ParseIntegerText). Decimal text must fit the
/// signed range of `bits`; hexadecimal text may use all of the bits (two's
/// complement: "$FFFFFFFF" is -1 in 32 bits).
std::int64_t ParseInteger(std::string_view s, int bits) {
  TIntegerText t;
  if (!ParseIntegerText(s, t)) NotAnInteger(s);
  const std::uint64_t unsignedMax = bits == 64 ? ~0ull : (1ull << bits) - 1;
  const std::uint64_t limit = t.Hex ? unsignedMax : (1ull << (bits - 1)) - (t.Negative ? 0 : 1);
  std::uint64_t v = t.Magnitude;
  if (v > limit) NotAnInteger(s);
  if (t.Hex && bits < 64 && (v >> (bits - 1)) != 0) v |= ~unsignedMax;  // sign-extend
  std::uint64_t r = t.Negative ? 0 - v : v;
  return static_cast<std::int64_t>(r);
}

}  // namespace

int StrToInt(std::string_view s) { return static_cast<int>(ParseInteger(s, 32)); }

std::int64_t StrToInt64(std::string_view s) { return ParseInteger(s, 64); }

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  auto fail = [&]() -> double {
    throw EConvertError("'" + String(s) + "' is not a valid floating point value");
  };
  // Rewritten with '.' so that the parse does not depend on the C locale.
  String text;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) text += s[i++];
  std::string_view rest = s.substr(i);
  if (SameText(rest, "INF")) return text == "-" ? -HUGE_VAL : HUGE_VAL;
  if (SameText(rest, "NAN") && text.empty()) return std::numeric_limits<double>::quiet_NaN();
  int digits = 0;
  auto copyDigits = [&] {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      text += s[i++];
      ++digits;
    }
  };
  copyDigits();
  if (i < s.size() && s[i] == fs.DecimalSeparator) {
    text += '.';
    ++i;
    copyDigits();
  }
  if (digits == 0) fail();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    text += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) text += s[i++];
    digits = 0;
    copyDigits();
    if (digits == 0) fail();
  }
  if (i != s.size()) fail();
  double v = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto r = std::from_chars(first, text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow gives zero; overflow is an error. Which one it is follows
    // from the position of the first significant digit and the exponent.
    std::size_t ePos = text.find('e');
    std::string_view mantissa = std::string_view(text).substr(0, ePos);
    long long exponent = 0;
    if (ePos != String::npos) {
      std::string_view e = std::string_view(text).substr(ePos + 1);
      if (!e.empty() && e[0] == '+') e.remove_prefix(1);
      if (e.size() > 7)  // beyond any double either way
        exponent = e[0] == '-' ? -10000000 : 10000000;
      else
        std::from_chars(e.data(), e.data() + e.size(), exponent);
    }
    std::size_t first = mantissa.find_first_of("123456789");
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    long long magnitude = exponent + (first < point ? static_cast<long long>(point - first) - 1
                                                    : -static_cast<long long>(first - point));
    if (first == std::string_view::npos || magnitude < 0) return text[0] == '-' ? -0.0 : 0.0;
    fail();
  }
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) fail();
  return v;
}

// ---------------------------------------------------------------------------
// Operating-system errors

String SysErrorMessage(int code) { return platform::ErrorText(code); }

void RaiseLastOSError(int code) {
  if (code == 0) code = errno;
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\n" + SysErrorMessage(code), code);
}

// ---------------------------------------------------------------------------
// Format settings

namespace {

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

/// A one-byte separator from locale text; a blank for a multi-byte one (the
/// narrow no-break space of some locales), `fallback` for none.
char Separator(const char* text, char fallback) {
  if (!text || !*text) return fallback;
  if (static_cast<unsigned char>(text[0]) < 0x80 && text[1] == '\0') return text[0];
  return ' ';
}

/// Translates a strftime date or time pattern to this library's notation.
/// Literal separators become '/' (dates) or ':' (times) so that they follow
/// the separator settings; the first literal found is reported in `sep`.
String FromStrftime(const char* pattern, bool date, char& sep, const char* ampmPattern, int depth = 0) {
  String out;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      // Letters, digits and non-ASCII text are quoted; ASCII punctuation
      // other than blanks and commas is a separator.
      bool alnum = (*p >= '0' && *p <= '9') || ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') ||
                   static_cast<unsigned char>(*p) >= 0x80;
      if (!alnum && *p != ' ' && *p != ',' && *p != '"' && *p != '\'') {
        if (!sep) sep = *p;
        if (*p == sep) {
          out += date ? '/' : ':';
          continue;
        }
      }
      if (alnum || *p == '"' || *p == '\'') {
        const char quote = *p == '"' ? '\'' : '"';
        out += quote;
        out += *p;
        out += quote;
      } else {
        out += *p;
      }
      continue;
    }
    ++p;
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || *p == 'E' || *p == 'O') ++p;
    switch (*p) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "mm"; break;
      case 'y':
      case 'Y': out += "yyyy"; break;  // four digits: two-digit years are ambiguous in logs
      case 'b':
      case 'h': out += "mmm"; break;
      case 'B': out += "mmmm"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'D': out += FromStrftime("%m/%d/%y", date, sep, ampmPattern, depth); break;
      case 'F': out += FromStrftime("%Y-%m-%d", date, sep, ampmPattern, depth); break;
      case 'H':
      case 'I': out += "hh"; break;
      case 'k':
      case 'l': out += "h"; break;
      case 'M': out += "nn"; break;
      case 'S': out += "ss"; break;
      case 'p':
      case 'P': out += "ampm"; break;
      case 'T': out += FromStrftime("%H:%M:%S", date, sep, ampmPattern, depth); break;
      case 'R': out += FromStrftime("%H:%M", date, sep, ampmPattern, depth); break;
      case 'r':
        if (depth == 0 && ampmPattern && *ampmPattern)
          out += FromStrftime(ampmPattern, date, sep, nullptr, depth + 1);
        else
          out += FromStrftime("%I:%M:%S %p", date, sep, nullptr, depth + 1);
        break;
      case '%': out += '%'; break;
      case '\0': return out;
      default: break;  // zone names, week numbers...: not shown
    }
  }
  return out;
}

/// The time pattern without its seconds: "hh:nn:ss ampm" -> "hh:nn ampm".
String WithoutSeconds(const String& longTime) {
  std::size_t s = longTime.find("ss");
  if (s == String::npos) return longTime;
  std::size_t from = s;
  while (from > 0 && longTime[from - 1] == ':') --from;
  return longTime.substr(0, from) + longTime.substr(s + 2);
}

/// "dddd, mmmm d, yyyy" for month-first locales, "dddd d mmmm yyyy" for
/// day-first, "dddd, yyyy mmmm d" for year-first, by the short format's order.
String LongDateFor(const String& shortDate) {
  std::size_t d = shortDate.find('d'), m = shortDate.find('m'), y = shortDate.find('y');
  if (y < d && y < m) return "dddd, yyyy mmmm d";
  if (m < d) return "dddd, mmmm d, yyyy";
  return "dddd d mmmm yyyy";
}

void SetEnglishNames(TFormatSettings& fs) {
  fs.ShortMonthNames.assign(std::begin(kShortMonths), std::end(kShortMonths));
  fs.LongMonthNames.assign(std::begin(kLongMonths), std::end(kLongMonths));
  fs.ShortDayNames.assign(std::begin(kShortDays), std::end(kShortDays));
  fs.LongDayNames.assign(std::begin(kLongDays), std::end(kLongDays));
}

}  // namespace

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "mm/dd/yyyy";
  fs.LongDateFormat = "dddd, dd mmmm yyyy";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  fs.CurrencyString = "$";
  fs.CurrencyFormat = 0;
  fs.CurrencyDecimals = 2;
  SetEnglishNames(fs);
  return fs;
}

TFormatSettings TFormatSettings::FromLocale() {
  TFormatSettings fs = Invariant();
  // The environment's locale (LANG, LC_*), read without changing the
  // process's C locale; the C locale's when it is not installed.
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!loc) return fs;
  auto info = [loc](nl_item item) -> const char* { return nl_langinfo_l(item, loc); };

  fs.DecimalSeparator = Separator(info(RADIXCHAR), '.');
  fs.ThousandSeparator = Separator(info(THOUSEP), '\0');
  if (fs.ThousandSeparator == fs.DecimalSeparator) fs.ThousandSeparator = '\0';

  char dateSep = '\0';
  String shortDate = FromStrftime(info(D_FMT), true, dateSep, nullptr);
  if (shortDate.find('d') != String::npos && shortDate.find('m') != String::npos) {
    fs.ShortDateFormat = shortDate;
    fs.DateSeparator = dateSep ? dateSep : '/';
    fs.LongDateFormat = LongDateFor(shortDate);
  }
  char timeSep = '\0';
  String longTime = FromStrftime(info(T_FMT), false, timeSep, info(T_FMT_AMPM));
  if (longTime.find('h') != String::npos) {
    fs.LongTimeFormat = longTime;
    fs.ShortTimeFormat = WithoutSeconds(longTime);
    fs.TimeSeparator = timeSep ? timeSep : ':';
  }
  fs.TimeAMString = info(AM_STR);
  fs.TimePMString = info(PM_STR);

  const char* currency = info(CRNCYSTR);  // "-$" before, "+kr" after, ".x" at the point
  if (currency && currency[0] && currency[1]) {
    fs.CurrencyString = currency + 1;
    fs.CurrencyFormat = currency[0] == '+' ? 3 : 0;
  }

  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[static_cast<std::size_t>(i)] = info(ABMON_1 + i);
    fs.LongMonthNames[static_cast<std::size_t>(i)] = info(MON_1 + i);
  }
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[static_cast<std::size_t>(i)] = info(ABDAY_1 + i);
    fs.LongDayNames[static_cast<std::size_t>(i)] = info(DAY_1 + i);
  }
  freelocale(loc);
  return fs;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = TFormatSettings::FromLocale();
  return settings;
}

}  // namespace vozez
