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

/// The exception object being handled on this thread, or null outside a
/// handler. For a C++ exception that is not an `Exception` (a
/// std::exception or anything else) this is null; see ExceptionErrorMessage.
TObject* ExceptObject();

/// The code address of the throw site of the exception being handled on this
/// thread, captured when it was thrown (every C++ throw in the process), or
/// null outside a handler.
void* ExceptAddr();

/// "Exception <class> in module <module> at <address>.\n<message>." with the
/// module that contains `addr` and the address relative to its code base.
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
  char ThousandSeparator = ',';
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

  /// Settings read from the current process locale.
  static TFormatSettings FromLocale();
  /// The fixed settings of the "C" locale (used by tests).
  static TFormatSettings Invariant();
};

/// The process-wide settings that the conversions below use by default.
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

/// Formats with the host's format items: %s %d %u %x %X %e %f %g %n %m %p, an
/// index (`%0:s`), width, precision, '-' and '*'. A malformed format or an
/// argument of the wrong kind raises EConvertError naming the format.
String Format(std::string_view fmt, const std::vector<TVarRec>& args);
String Format(std::string_view fmt, const std::vector<TVarRec>& args, const TFormatSettings& fs);

String IntToStr(std::int64_t v);
String IntToHex(std::uint64_t v, int digits);
/// Strict: optional sign, decimal digits or '$'/'0x' hexadecimal, no blanks.
/// Raises EConvertError ("'x' is not a valid integer value").
int StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);
/// Strict: the decimal separator of the settings; raises EConvertError.
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
/// General format, 15 significant digits, trailing zeros dropped, exponent
/// form (1E20) where fixed notation does not apply.
String FloatToStr(double v);
String FloatToStr(double v, const TFormatSettings& fs);

// ---------------------------------------------------------------------------
// Dates and times

/// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

TDateTime Now();
TDateTime Date();
TDateTime Time();
/// Raises EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
/// Sunday = 1 ... Saturday = 7.
int DayOfWeek(TDateTime dt);

/// Formats with the host's date/time format characters (c d dd ddd dddd
/// ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz t tt am/pm a/p
/// ampm / : and quoted text). "c" leaves the time out at exactly midnight.
String FormatDateTime(std::string_view fmt, TDateTime dt);
String FormatDateTime(std::string_view fmt, TDateTime dt, const TFormatSettings& fs);
/// FormatDateTime("c", dt).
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
/// 1-based substring; out-of-range parts are clipped.
String Copy(std::string_view s, int index, int count);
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

}  // namespace vozez
