// Variants: the value of one field of one record. A variant is null or holds
// a boolean, a 64-bit integer, a double, a string, a date-time or bytes.
//
// VarToStr turns any variant into text and never raises: null gives "",
// numbers and dates follow FormatSettings(), bytes become upper-case
// hexadecimal text. VarEquals compares two variants the way the data layer
// decides whether a field changed. No state; any thread (VarToStr reads
// FormatSettings(), which is main-thread state).
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "host/SysUtils.h"
#include "host/System.h"

namespace vozez {

/// Bytes of a binary value.
using TBytes = std::vector<std::uint8_t>;

/// A date-time held in a variant, so that it stays apart from a double.
struct TVarDateTime {
  TDateTime Value = 0;
  friend bool operator==(const TVarDateTime&, const TVarDateTime&) = default;
};

/// The kinds a variant can hold, in the order of TVariant's alternatives.
enum class TVarType { Null, Boolean, Int64, Double, String, DateTime, Bytes };

/// A field value: null (the default) or one value of the kinds above.
class TVariant {
 public:
  TVariant() = default;
  TVariant(std::nullptr_t) {}
  TVariant(bool v) : v_(v) {}
  TVariant(int v) : v_(static_cast<std::int64_t>(v)) {}
  TVariant(std::int64_t v) : v_(v) {}
  TVariant(double v) : v_(v) {}
  TVariant(const char* v) : v_(String(v)) {}
  TVariant(String v) : v_(std::move(v)) {}
  TVariant(TVarDateTime v) : v_(v) {}
  TVariant(TBytes v) : v_(std::move(v)) {}

  /// A date-time variant.
  static TVariant FromDateTime(TDateTime dt) { return TVariant(TVarDateTime{dt}); }

  TVarType Type() const { return static_cast<TVarType>(v_.index()); }
  bool IsNull() const { return v_.index() == 0; }
  /// True for Int64 and Double (not Boolean, not DateTime).
  bool IsNumeric() const { return Type() == TVarType::Int64 || Type() == TVarType::Double; }

  /// The held value; the caller checks Type() first (std::bad_variant_access
  /// otherwise).
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsInt64() const { return std::get<std::int64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const String& AsString() const { return std::get<String>(v_); }
  TDateTime AsDateTime() const { return std::get<TVarDateTime>(v_).Value; }
  const TBytes& AsBytes() const { return std::get<TBytes>(v_); }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, String, TVarDateTime, TBytes> v_;
};

/// The variant as text: null "", booleans "True"/"False", integers in
/// decimal, doubles by FloatToStr, dates by DateTimeToStr (both with
/// FormatSettings()), strings as they are, bytes as upper-case hexadecimal
/// (two digits per byte). Never raises.
String VarToStr(const TVariant& v);
/// VarToStr with explicit settings.
String VarToStr(const TVariant& v, const TFormatSettings& fs);

/// Equality with the data layer's rules: two nulls are equal; a null and a
/// non-null value differ; numbers (integers, doubles, booleans as 0/1 and
/// date-times as their day count) compare by value; a string equals only an
/// equal string (text is never converted to a number); bytes compare
/// byte-wise and equal only other bytes.
bool VarEquals(const TVariant& a, const TVariant& b);

inline bool operator==(const TVariant& a, const TVariant& b) { return VarEquals(a, b); }

}  // namespace vozez
