/*
 * Turns variants into text and compares them by the data layer's rules. VarToStr switches on
 * Type() and hands each kind to the matching SysUtils formatter. VarEquals first settles nulls,
 * pairs of integers, strings and bytes, and only then compares what is left as doubles through
 * NumberOf.
 */
#include "host/Variants.h"

namespace vozez {

String VarToStr(const TVariant& v) { return VarToStr(v, FormatSettings()); }

String VarToStr(const TVariant& v, const TFormatSettings& fs) {
  switch (v.Type()) {
    case TVarType::Null:
      return String();
    case TVarType::Boolean:
      return v.AsBool() ? "True" : "False";
    case TVarType::Int64:
      return IntToStr(v.AsInt64());
    case TVarType::Double:
      return FloatToStr(v.AsDouble(), fs);
    case TVarType::String:
      return v.AsString();
    case TVarType::DateTime:
      return FormatDateTime("c", v.AsDateTime(), fs);
    // Each byte gives two digits, high nibble first: the byte 0x3A becomes kHex[3] then kHex[10],
    // so "3A".
    case TVarType::Bytes: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const TBytes& b = v.AsBytes();
      String out;
      out.reserve(b.size() * 2);
      for (std::uint8_t c : b) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return out;
    }
  }
  return String();
}

namespace {
// The value of a variant that counts as a number, as a double; integers are
// compared exactly elsewhere.
bool NumberOf(const TVariant& v, double& out) {
  switch (v.Type()) {
    case TVarType::Boolean: out = v.AsBool() ? 1 : 0; return true;
    case TVarType::Int64: out = static_cast<double>(v.AsInt64()); return true;
    case TVarType::Double: out = v.AsDouble(); return true;
    case TVarType::DateTime: out = v.AsDateTime(); return true;
    default: return false;
  }
}
}  // namespace

bool VarEquals(const TVariant& a, const TVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  // Two integers are compared exactly: as doubles, 2^53 and 2^53+1 would come out equal.
  if (a.Type() == TVarType::Int64 && b.Type() == TVarType::Int64) return a.AsInt64() == b.AsInt64();
  // A string against any other kind is unequal, so "1" never equals the integer 1.
  if (a.Type() == TVarType::String || b.Type() == TVarType::String)
    return a.Type() == b.Type() && a.AsString() == b.AsString();
  if (a.Type() == TVarType::Bytes || b.Type() == TVarType::Bytes)
    return a.Type() == b.Type() && a.AsBytes() == b.AsBytes();
  // Only Boolean, Int64, Double and DateTime can reach this point, so both NumberOf calls succeed.
  // For example, true against Int64 1 gives 1.0 == 1.0, which is equal.
  double x = 0, y = 0;
  NumberOf(a, x);
  NumberOf(b, y);
  return x == y;
}

}  // namespace vozez
