// The run-time library: the exception hierarchy, the exception being handled,
// conversions, formatting, dates and file-name helpers.
//
// Exception classes mirror the host framework's hierarchy; the exception log's
// class filters test them in a fixed order and rely on these inheritance
// relations (see ARCHITECTURE.md).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/System.h"

namespace vozez {

// ---------------------------------------------------------------------------
// Exceptions

/// The root of the framework's exceptions. `what()` is the message.
class Exception : public TObject, public std::exception {
  VOZEZ_CLASS(Exception, TObject)
 public:
  explicit Exception(String message = {}) : message_(std::move(message)) {}
  const String& Message() const { return message_; }
  void SetMessage(String m) { message_ = std::move(m); }
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int h) { helpContext_ = h; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  String message_;
  int helpContext_ = 0;
};

/// Declares exception class `Name` deriving from `Base`, with the base's
/// constructors and its own class record.
#define VOZEZ_EXCEPTION(Name, Base) \
  class Name : public Base {        \
    VOZEZ_CLASS(Name, Base)         \
   public:                          \
    using Base::Base;               \
  }

VOZEZ_EXCEPTION(EAbort, Exception);
VOZEZ_EXCEPTION(EHeapException, Exception);
VOZEZ_EXCEPTION(EOutOfMemory, EHeapException);
VOZEZ_EXCEPTION(EOutOfResources, EOutOfMemory);
VOZEZ_EXCEPTION(EInvalidPointer, EHeapException);
VOZEZ_EXCEPTION(EInOutError, Exception);
VOZEZ_EXCEPTION(EExternal, Exception);
VOZEZ_EXCEPTION(EIntError, EExternal);
VOZEZ_EXCEPTION(EDivByZero, EIntError);
VOZEZ_EXCEPTION(ERangeError, EIntError);
VOZEZ_EXCEPTION(EIntOverflow, EIntError);
VOZEZ_EXCEPTION(EMathError, EExternal);
VOZEZ_EXCEPTION(EInvalidOp, EMathError);
VOZEZ_EXCEPTION(EZeroDivide, EMathError);
VOZEZ_EXCEPTION(EOverflow, EMathError);
VOZEZ_EXCEPTION(EUnderflow, EMathError);
VOZEZ_EXCEPTION(EAccessViolation, EExternal);
VOZEZ_EXCEPTION(EPrivilege, EExternal);
VOZEZ_EXCEPTION(EStackOverflow, EExternal);
VOZEZ_EXCEPTION(EControlC, EExternal);
VOZEZ_EXCEPTION(EExternalException, EExternal);
VOZEZ_EXCEPTION(EInvalidCast, Exception);
VOZEZ_EXCEPTION(EConvertError, Exception);
VOZEZ_EXCEPTION(EVariantError, Exception);
VOZEZ_EXCEPTION(EPropertyError, Exception);
VOZEZ_EXCEPTION(EPropReadOnly, EPropertyError);
VOZEZ_EXCEPTION(EPropWriteOnly, EPropertyError);
VOZEZ_EXCEPTION(EAssertionFailed, Exception);
VOZEZ_EXCEPTION(EAbstractError, Exception);
VOZEZ_EXCEPTION(EIntfCastError, Exception);
VOZEZ_EXCEPTION(EInvalidContainer, Exception);
VOZEZ_EXCEPTION(EInvalidInsert, Exception);
VOZEZ_EXCEPTION(EPackageError, Exception);

/// An operating-system error with its error code (errno on this platform).
class EOSError : public Exception {
  VOZEZ_CLASS(EOSError, Exception)
 public:
  explicit EOSError(String message = {}, int errorCode = 0)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};
/// The older name of the same class.
using EWin32Error = EOSError;

// Classes unit
VOZEZ_EXCEPTION(EStreamError, Exception);
VOZEZ_EXCEPTION(EFCreateError, EStreamError);
VOZEZ_EXCEPTION(EFOpenError, EStreamError);
VOZEZ_EXCEPTION(EFilerError, EStreamError);
VOZEZ_EXCEPTION(EReadError, EFilerError);
VOZEZ_EXCEPTION(EWriteError, EFilerError);
VOZEZ_EXCEPTION(EClassNotFound, EFilerError);
VOZEZ_EXCEPTION(EMethodNotFound, EFilerError);
VOZEZ_EXCEPTION(EInvalidImage, EFilerError);
VOZEZ_EXCEPTION(EResNotFound, Exception);
VOZEZ_EXCEPTION(EListError, Exception);
VOZEZ_EXCEPTION(EBitsError, Exception);
VOZEZ_EXCEPTION(EStringListError, Exception);
VOZEZ_EXCEPTION(EComponentError, Exception);
VOZEZ_EXCEPTION(EParserError, Exception);
VOZEZ_EXCEPTION(EInvalidOperation, Exception);
VOZEZ_EXCEPTION(EThread, Exception);
// Graphics unit
VOZEZ_EXCEPTION(EInvalidGraphic, Exception);
VOZEZ_EXCEPTION(EInvalidGraphicOperation, Exception);
// Registry unit
VOZEZ_EXCEPTION(ERegistryException, Exception);

// ---------------------------------------------------------------------------
// The exception being handled

/// The exception object being handled on this thread when it is one of the
/// framework's objects (any TObject thrown by value or by pointer, normally
/// an Exception), or null: outside a handler, or for a std::exception or
/// any other C++ type. Valid while the handler runs. Any thread.
TObject* ExceptObject();

/// The code address of the throw of the exception being handled on this
/// thread (the innermost handler's), or null outside a handler. Recorded for
/// every C++ throw in the process, the framework's, the application's and the
/// standard library's alike (those point into the library's throw helpers),
/// when the exception is thrown; rethrows (`throw;`, std::rethrow_exception)
/// keep the original address. Null for an exception that was never thrown
/// (std::make_exception_ptr) until it is thrown. The address lies within the
/// throwing statement (one byte before the call's return address). Any
/// thread.
void* ExceptAddr();

/// "Exception <class> in module <module> at <offset>.\n<message>." with the
/// file name of the module that contains `addr`, the address relative to
/// that module's load address (16 hexadecimal digits), and the message (a
/// final '.' is added unless it ends with one). A null `exceptObject`
/// describes the C++ exception being handled, if any, by its type name and
/// what(). An address outside every module is shown as it is, with module
/// "?".
String ExceptionErrorMessage(const TObject* exceptObject, const void* addr);

/// Raises EOSError for errno (or `code` when non-zero) with the message
/// "System Error.  Code: N.\n<SysErrorMessage(N)>" and ErrorCode() N. With
/// no code and errno 0 the message is "A call to an OS function failed".
/// Read errno before anything else can change it: call this right after the
/// failing call.
[[noreturn]] void RaiseLastOSError(int code = 0);
[[noreturn]] inline void RaiseLastWin32Error() { RaiseLastOSError(); }
/// The operating system's text for error `code` (strerror).
String SysErrorMessage(int code);

// ---------------------------------------------------------------------------
// Format settings

/// The locale-dependent settings that conversions use. Initialised from the
/// process locale (nl_langinfo) at start-up; the application may change them.
/// Main-thread state: change it before starting workers that format text.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';  // '\0': no grouping
  char DateSeparator = '/';
  char TimeSeparator = ':';
  String ShortDateFormat = "dd/mm/yyyy";
  String LongDateFormat = "dddd, mmmm d, yyyy";
  String ShortTimeFormat = "hh:nn";
  String LongTimeFormat = "hh:nn:ss";
  String TimeAMString = "AM";
  String TimePMString = "PM";
  /// Currency symbol of %m and where it goes: 0 "$1", 1 "1$", 2 "$ 1",
  /// 3 "1 $"; a negative amount gets a leading '-'.
  String CurrencyString = "$";
  int CurrencyFormat = 0;
  int CurrencyDecimals = 2;
  std::vector<String> ShortMonthNames;  // 12 entries
  std::vector<String> LongMonthNames;   // 12 entries
  std::vector<String> ShortDayNames;    // 7 entries, Sunday first
  std::vector<String> LongDayNames;     // 7 entries, Sunday first

  /// Settings read from the locale that the environment names (LC_ALL,
  /// LC_*, LANG; the "C" locale when it is not installed) with
  /// nl_langinfo, without changing the process's C locale: separators,
  /// short date and long time patterns translated from D_FMT and T_FMT (years
  /// always with four digits), AM/PM strings, day and month names, currency
  /// symbol. A multi-byte separator becomes a blank.
  static TFormatSettings FromLocale();
  /// Fixed settings independent of the machine: '.' and ',', "mm/dd/yyyy",
  /// "hh:nn:ss", English names (used by tests and machine-read text).
  static TFormatSettings Invariant();
};

/// The process-wide settings that the conversions below use by default, read
/// from the locale on first use. The application may assign to them or to
/// any field (main thread, before workers format text).
TFormatSettings& FormatSettings();

// ---------------------------------------------------------------------------
// Conversions and formatting

/// One argument of Format: a signed or unsigned integer, a floating-point
/// value, text, or a pointer. Built implicitly from the C++ value, so that
/// `Format("%s=%d", {name, 42})` reads naturally: string literals and
/// `const char*` are text (a null `const char*` is empty text), other
/// pointers are pointers, bool is the integer 0 or 1.
struct TVarRec : std::variant<std::int64_t, std::uint64_t, double, String, const void*> {
  using Base = std::variant<std::int64_t, std::uint64_t, double, String, const void*>;

  template <class T>
    requires std::is_integral_v<T>
  TVarRec(T v)  // NOLINT(google-explicit-constructor)
      : Base(MakeInt(v)) {}
  template <class T>
    requires std::is_floating_point_v<T>
  TVarRec(T v) : Base(static_cast<double>(v)) {}  // NOLINT
  TVarRec(const char* s) : Base(String(s ? s : "")) {}  // NOLINT
  TVarRec(String s) : Base(std::move(s)) {}  // NOLINT
  TVarRec(std::string_view s) : Base(String(s)) {}  // NOLINT
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>)
  TVarRec(T* p) : Base(static_cast<const void*>(p)) {}  // NOLINT
  TVarRec(std::nullptr_t) : Base(static_cast<const void*>(nullptr)) {}  // NOLINT

 private:
  template <class T>
  static Base MakeInt(T v) {
    if constexpr (std::is_signed_v<T>)
      return Base(std::in_place_index<0>, static_cast<std::int64_t>(v));
    else
      return Base(std::in_place_index<1>, static_cast<std::uint64_t>(v));
  }
};

/// Formats with the host's format items, `%[index:][-][width][.precision]type`,
/// where index, width and precision may be `*` (taken from the next integer
/// argument) and the type letter's case does not matter:
///   d  integer; precision = minimum digits, zero-filled after the sign
///   u  integer as unsigned 64-bit; x/X  hexadecimal, upper-case digits
///   e  "d.dddE+ddd", precision = significant digits (default 15)
///   f  fixed, precision = decimals (default 2); n  the same with thousand
///      separators; m  currency (CurrencyString/CurrencyFormat/Decimals)
///   g  general, as FloatToStr with precision significant digits (default 15)
///   s  text, precision = maximum characters; p  pointer, 16 hex digits
/// `%%` is a '%'. Width pads with blanks to that many characters (UTF-8
/// characters, not bytes), on the left or with '-' on the right. An index
/// sets the argument the item takes; later items go on from there. Float
/// precisions above 18 count as 18. A malformed format, a missing argument or
/// an argument of the wrong kind (floating-point types take only double,
/// integer types only integers) raises EConvertError naming the format.
String Format(std::string_view fmt, const std::vector<TVarRec>& args);
String Format(std::string_view fmt, const std::vector<TVarRec>& args, const TFormatSettings& fs);

String IntToStr(std::int64_t v);
String IntToHex(std::uint64_t v, int digits);
/// Strict: optional sign, decimal digits or '$'/'0x' hexadecimal, no blanks.
/// Raises EConvertError ("'x' is not a valid integer value").
int StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);
/// Strict: [sign] digits [separator digits] [E [sign] digits], with the
/// decimal separator of the settings and no blanks, or INF/NAN; raises
/// EConvertError ("'x' is not a valid floating point value"), also for a
/// value too large for a double (a too small one is 0).
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
/// General format, 15 significant digits, trailing zeros dropped, exponent
/// form (1E20) where fixed notation does not apply.
String FloatToStr(double v);
String FloatToStr(double v, const TFormatSettings& fs);

// ---------------------------------------------------------------------------
// Dates and times

/// Days since 30 December 1899; the fraction is the time of day. Before that
/// day the whole part counts back and the fraction is still the time of day:
/// -1.25 is 29 December 1899, 06:00.
using TDateTime = double;

/// The local date and time (milliseconds), today at midnight, and the time
/// of day alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();
/// Years 1 to 9999 of the Gregorian calendar; raises EConvertError ("Invalid
/// argument to date encode") for a date that does not exist.
TDateTime EncodeDate(int year, int month, int day);
/// 0-23, 0-59, 0-59, 0-999; raises EConvertError ("Invalid argument to time
/// encode") otherwise.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
/// Rounded to the millisecond (23:59:59.9999 is the next day's midnight);
/// raise EConvertError outside the years 1 to 9999 or for NaN.
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
/// Sunday = 1 ... Saturday = 7.
int DayOfWeek(TDateTime dt);

/// Formats with the host's date/time format characters, case-insensitive:
///   c  ShortDateFormat, then a blank and LongTimeFormat unless the time is
///      exactly midnight; ddddd ShortDateFormat; dddddd LongDateFormat;
///      t ShortTimeFormat; tt LongTimeFormat
///   d dd day, ddd dddd day name; m mm month (minutes right after an hour),
///      mmm mmmm month name; yy yyyy year
///   h hh hour (12-hour when an am/pm item follows before the next hour);
///      n nn minute; s ss second; z zzz millisecond
///   am/pm a/p  the letters of the format in its case; ampm TimeAMString or
///      TimePMString; '/' DateSeparator; ':' TimeSeparator
///   '...' "..."  literal text; any other character is copied.
/// An empty format is "c". Values are rounded to the millisecond; a value
/// outside the years 1 to 9999 raises EConvertError.
String FormatDateTime(std::string_view fmt, TDateTime dt);
String FormatDateTime(std::string_view fmt, TDateTime dt, const TFormatSettings& fs);
/// FormatDateTime("c", dt), FormatDateTime("ddddd", dt) and
/// FormatDateTime("tt", dt) with the process-wide settings.
String DateTimeToStr(TDateTime dt);
String DateToStr(TDateTime dt);
String TimeToStr(TDateTime dt);

// ---------------------------------------------------------------------------
// Strings and file names

String Trim(std::string_view s);
String TrimLeft(std::string_view s);
String TrimRight(std::string_view s);
/// ASCII letters only; other bytes unchanged.
String UpperCase(std::string_view s);
String LowerCase(std::string_view s);
/// ASCII case-insensitive comparison: <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
/// 1-based position of `sub` in `s`, 0 if absent.
int Pos(std::string_view sub, std::string_view s);
/// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF;
/// surrogates are encoded as they are, so callers pass only scalar values).
void AppendUtf8(String& out, char32_t cp);
/// UTF-16 little-endian text (`size` bytes at `data`; an odd last byte is
/// ignored) as UTF-8: surrogate pairs are joined, a lone surrogate becomes
/// U+FFFD.
String Utf16LEToUtf8(const std::uint8_t* data, std::size_t size);
/// Number of characters (code points) in UTF-8 text: every byte that does
/// not continue a sequence starts one.
int Utf8Length(std::string_view s);
/// The first `count` characters of UTF-8 text, never splitting a sequence;
/// all of it when it is shorter.
String Utf8Head(std::string_view s, int count);
/// 1-based substring; out-of-range parts are clipped.
String Copy(std::string_view s, int index, int count);
/// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
/// ASCII letter or '_'; IsIdentChar also takes the digits.
constexpr bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
/// A non-empty run of IsIdentChar characters that begins with IsIdentStart.
bool IsValidIdent(std::string_view s);
/// Integer text as written by people and tools: an optional '+' or '-', then
/// decimal digits, or '$' or "0x" and hexadecimal digits; no blanks.
struct TIntegerText {
  bool Negative = false;
  bool Hex = false;
  std::uint64_t Magnitude = 0;
};
/// False when `s` is not integer text or its magnitude exceeds 64 bits; the
/// caller checks the range it needs.
bool ParseIntegerText(std::string_view s, TIntegerText& out);
/// The lines of `text`, split at CR LF, LF or CR; a final line break adds no
/// empty line. The views point into `text`.
std::vector<std::string_view> SplitLines(std::string_view text);
/// Replaces the extension: if the last of '.', '\\', '/' and ':' in `name` is
/// a '.', everything from it on is replaced; otherwise `ext` is appended.
String ChangeFileExt(std::string_view name, std::string_view ext);
/// The part after the last '\\', '/' or ':'.
String ExtractFileName(std::string_view path);
/// The part up to and including the last '\\', '/' or ':'.
String ExtractFilePath(std::string_view path);
/// The extension with its dot, from the last '.' after the last separator.
String ExtractFileExt(std::string_view path);
/// True for an existing file (links followed); false for a directory.
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
/// True when the file was deleted.
bool DeleteFile(std::string_view path);
String GetCurrentDir();
/// `name` made absolute: a name not starting with '/' is taken from the
/// current directory ("" stays ""). Nothing is checked or normalised.
String ExpandFileName(std::string_view name);

}  // namespace vozez
