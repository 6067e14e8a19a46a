// Dates and times: TDateTime arithmetic and FormatDateTime.
#include <ctime>

#include <cmath>
#include <cstdlib>

#include "host/SysUtils.h"

namespace vozez {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12; nothing checks it here.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

/// Days from 1 January of year 1 to the given date (proleptic Gregorian).
std::int64_t DayNumber(int y, int m, int d) {
  std::int64_t p = y - 1;
  // Leap days in the whole years before `y`; e.g. DayNumber(2, 1, 1): p = 1, n = 365.
  std::int64_t n = p * 365 + p / 4 - p / 100 + p / 400;
  for (int i = 1; i < m; ++i) n += DaysInMonth(y, i);
  return n + d - 1;
}

/// TDateTime day 0, 30 December 1899.
const std::int64_t kEpoch = DayNumber(1899, 12, 30);
/// Valid days: 1 January 0001 to 31 December 9999.
const std::int64_t kFirstDay = -kEpoch;
// Days are counted from kEpoch, so 0001-01-01 is day -kEpoch and every valid day lies in
// kFirstDay..kLastDay.
const std::int64_t kLastDay = DayNumber(9999, 12, 31) - kEpoch;

/// A TDateTime rounded to the millisecond: whole days (toward zero, so that
/// negative values count back from day 0) and the time of day, which is the
/// absolute value of the fraction.
struct Stamp {
  std::int64_t day;
  std::int64_t ms;
};

Stamp Split(TDateTime dt) {
  // One day of slack at each end lets the fraction of the last or first day through; NaN and
  // infinities are refused.
  if (!std::isfinite(dt) || dt < static_cast<double>(kFirstDay - 1) || dt > static_cast<double>(kLastDay + 1))
    throw EConvertError("Invalid date and time value " + FloatToStr(dt, TFormatSettings::Invariant()));
  // Example: -1.25 gives total -108000000, day -1 (division truncates) and ms 21600000, six in the
  // morning. A value a hair below midnight rounds into the next day.
  std::int64_t total = std::llround(dt * static_cast<double>(kMsPerDay));
  return {total / kMsPerDay, std::llabs(total % kMsPerDay)};
}

void CivilDate(std::int64_t day, int& year, int& month, int& dayOfMonth) {
  std::int64_t n = day + kEpoch;  // days since 0001-01-01
  // Dividing by the mean Gregorian year length only estimates the year; the two loops below
  // correct it by whole years.
  int y = static_cast<int>(static_cast<double>(n) / 365.2425) + 1;
  while (y > 1 && DayNumber(y, 1, 1) > n) --y;
  while (DayNumber(y + 1, 1, 1) <= n) ++y;
  int rest = static_cast<int>(n - DayNumber(y, 1, 1));
  int m = 1;
  while (rest >= DaysInMonth(y, m)) rest -= DaysInMonth(y, m++);
  year = y;
  month = m;
  dayOfMonth = rest + 1;
}

const char* const kEnglishMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
const char* const kEnglishDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

/// The name at `index`, or the English one (cut to three letters for short
/// names) when the settings carry no complete list.
String Name(const std::vector<String>& names, std::size_t count, const char* const* english, std::size_t index,
            bool shortName) {
  // The settings' names are used only when they hold exactly `count` entries; any other size falls
  // back to English.
  if (names.size() == count) return names[index];
  String s = english[index];
  return shortName ? s.substr(0, 3) : s;
}

String TwoDigits(int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
  // Assumes at <= s.size(); the subtraction would wrap otherwise.
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(s[at + i]) != word[i]) return false;
  return true;
}

class DateFormatter {
 public:
  DateFormatter(TDateTime dt, const TFormatSettings& fs) : fs_(fs) {
    Stamp st = Split(dt);
    CivilDate(st.day, year_, month_, day_);
    dayOfWeek_ = DayOfWeek(dt);
    hour_ = static_cast<int>(st.ms / 3600000);
    minute_ = static_cast<int>(st.ms / 60000 % 60);
    second_ = static_cast<int>(st.ms / 1000 % 60);
    msec_ = static_cast<int>(st.ms % 1000);
    midnight_ = st.ms == 0;
  }

  String Result() const { return out_; }

  /// Appends `fmt`; the settings' own patterns (c, ddddd, t...) nest at most
  /// twice, so a pattern that names itself cannot recurse without end.
  void Append(std::string_view fmt, int depth = 0) {
    if (depth > 2) return;
    std::size_t i = 0;
    while (i < fmt.size()) {
      const char c = fmt[i];
      const char lc = Lower(c);
      std::size_t count = 1;
      while (i + count < fmt.size() && Lower(fmt[i + count]) == lc) ++count;
      switch (lc) {
        case '"':
        case '\'': {
          // Quoted text is copied without the quotes; an unclosed quote runs to the end of the
          // format.
          std::size_t close = fmt.find(c, i + 1);
          if (close == std::string_view::npos) close = fmt.size();
          out_.append(fmt.substr(i + 1, close - i - 1));
          i = close + 1;
          continue;
        }
        case 'c':
          Append(fs_.ShortDateFormat, depth + 1);
          // At midnight 'c' gives the date alone.
          if (!midnight_) {
            out_ += ' ';
            Append(fs_.LongTimeFormat, depth + 1);
          }
          break;
        case 'd':
          // d and dd give the day of the month, ddd and dddd the short and long day name, ddddd
          // the short date, six or more the long date.
          if (count == 1) out_ += std::to_string(day_);
          else if (count == 2) out_ += TwoDigits(day_);
          else if (count == 3) out_ += Name(fs_.ShortDayNames, 7, kEnglishDays, dayOfWeek_ - 1, true);
          else if (count == 4) out_ += Name(fs_.LongDayNames, 7, kEnglishDays, dayOfWeek_ - 1, false);
          else if (count == 5) Append(fs_.ShortDateFormat, depth + 1);
          else Append(fs_.LongDateFormat, depth + 1);
          break;
        case 'm':
          // lastToken_ survives separators and nested patterns, so "h:mm" gives minutes; 'n'
          // always gives minutes.
          if (lastToken_ == 'h' && count <= 2) {
            out_ += count == 1 ? std::to_string(minute_) : TwoDigits(minute_);
          } else if (count <= 2) {
            out_ += count == 1 ? std::to_string(month_) : TwoDigits(month_);
          } else {
            out_ += Name(count == 3 ? fs_.ShortMonthNames : fs_.LongMonthNames, 12, kEnglishMonths,
                         static_cast<std::size_t>(month_ - 1), count == 3);
          }
          break;
        case 'y':
          // "yy" and "y" give two digits, 2024 becoming "24"; three or more give the whole year.
          out_ += count <= 2 ? TwoDigits(year_ % 100) : std::to_string(year_);
          break;
        case 'h': {
          int h = hour_;
          // On the 12-hour clock 0 shows as 12 and 13 as 1.
          if (TwelveHourClock(fmt, i + count)) h = h % 12 == 0 ? 12 : h % 12;
          out_ += count == 1 ? std::to_string(h) : TwoDigits(h);
          break;
        }
        case 'n':
          out_ += count == 1 ? std::to_string(minute_) : TwoDigits(minute_);
          break;
        case 's':
          out_ += count == 1 ? std::to_string(second_) : TwoDigits(second_);
          break;
        case 'z':
          if (count >= 3) {
            String z = std::to_string(msec_);
            // Three or more 'z' pad to three digits: 7 gives "007".
            out_ += String(3 - z.size(), '0') + z;
          } else {
            out_ += std::to_string(msec_);
          }
          break;
        case 't':
          Append(count == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, depth + 1);
          break;
        case 'a':
          // count held only the run of 'a's; AmPm returns the length of the item it matched
          // instead.
          count = AmPm(fmt, i);
          break;
        case '/':
          // Each separator is one token even when repeated, so count is reset from the run length.
          count = 1;
          out_ += fs_.DateSeparator;
          break;
        case ':':
          count = 1;
          out_ += fs_.TimeSeparator;
          break;
        default:
          out_.append(fmt.substr(i, count));
          break;
      }
      // Only letters set lastToken_, so separators and quoted text between 'h' and 'm' do not
      // break the minute rule.
      if (lc >= 'a' && lc <= 'z') lastToken_ = lc;
      i += count;
    }
  }

 private:
  /// An hour is on the 12-hour clock when an am/pm item follows it before
  /// the next hour item.
  static bool TwelveHourClock(std::string_view fmt, std::size_t from) {
    char quote = 0;
    for (std::size_t j = from; j < fmt.size(); ++j) {
      char c = fmt[j];
      if (quote) {
        // Quoted text is skipped so that an 'h' or 'a' inside it does not count.
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (Lower(c) == 'h') {
        return false;
      } else if (Lower(c) == 'a') {
        return StartsWithNoCase(fmt, j, "am/pm") || StartsWithNoCase(fmt, j, "a/p") ||
               StartsWithNoCase(fmt, j, "ampm");
      }
    }
    return false;
  }

  /// Writes an am/pm item at `at` and returns its length; a lone 'a' is text.
  std::size_t AmPm(std::string_view fmt, std::size_t at) {
    const bool pm = hour_ >= 12;
    if (StartsWithNoCase(fmt, at, "am/pm")) {
      // Offset 3 picks "pm", 0 "am", copied from the format: "AM/PM" at 15:00 gives "PM".
      out_.append(fmt.substr(at + (pm ? 3 : 0), 2));  // in the letter case of the format
      return 5;
    }
    if (StartsWithNoCase(fmt, at, "a/p")) {
      out_ += fmt[at + (pm ? 2 : 0)];
      return 3;
    }
    if (StartsWithNoCase(fmt, at, "ampm")) {
      out_ += pm ? fs_.TimePMString : fs_.TimeAMString;
      return 4;
    }
    // An 'a' that begins no am/pm item is copied as text, one character.
    out_ += fmt[at];
    return 1;
  }

  const TFormatSettings& fs_;
  String out_;
  char lastToken_ = 0;
  int year_, month_, day_, dayOfWeek_;
  int hour_, minute_, second_, msec_;
  bool midnight_;
};

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw EConvertError("Invalid argument to date encode");
  // EncodeDate(1899, 12, 30) gives 0 and EncodeDate(1900, 1, 1) gives 2.
  return static_cast<double>(DayNumber(year, month, day) - kEpoch);
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  // The fraction of a day: EncodeTime(12, 0, 0, 0) gives 0.5.
  return static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(kMsPerDay);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) { CivilDate(Split(dt).day, year, month, day); }

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  std::int64_t ms = Split(dt).ms;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime dt) {
  // Day 0 was a Saturday.
  std::int64_t r = (Split(dt).day + 6) % 7;
  // 1 is Sunday and 7 Saturday: day 0 gives (0 + 6) % 7 = 6, so 7; day -1 gives 6, a Friday.
  return static_cast<int>(r < 0 ? r + 7 : r) + 1;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
  TDateTime now = Now();
  return now - std::floor(now);
}

String FormatDateTime(std::string_view fmt, TDateTime dt) { return FormatDateTime(fmt, dt, FormatSettings()); }

String FormatDateTime(std::string_view fmt, TDateTime dt, const TFormatSettings& fs) {
  DateFormatter f(dt, fs);
  // An empty format means "c", the short date and, unless it is midnight, the long time.
  f.Append(fmt.empty() ? std::string_view("c") : fmt);
  return f.Result();
}

String DateTimeToStr(TDateTime dt) { return FormatDateTime("c", dt); }

// Five 'd' select the settings' ShortDateFormat.
String DateToStr(TDateTime dt) { return FormatDateTime("ddddd", dt); }

// Two 't' select LongTimeFormat; one would give ShortTimeFormat.
String TimeToStr(TDateTime dt) { return FormatDateTime("tt", dt); }

}  // namespace vozez
