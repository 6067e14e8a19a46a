// Fuzzes the run-time library's text parsers: Format and FormatDateTime
// patterns, and StrToInt/StrToInt64/StrToFloat input. Malformed text may only
// raise EConvertError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vozez;
  static const TFormatSettings fs = TFormatSettings::Invariant();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<TVarRec> args = {42, "text", -1.5e300, 7u, static_cast<const void*>(data), 3, "\xC3\xA4", 0.0};
  try {
    (void)Format(text, args, fs);
  } catch (const EConvertError&) {
  }
  for (TDateTime dt : {0.0, -1.25, 46088.5, 2958465.999999}) (void)FormatDateTime(text, dt, fs);
  try {
    (void)StrToInt(text);
  } catch (const EConvertError&) {
  }
  try {
    (void)StrToInt64(text);
  } catch (const EConvertError&) {
  }
  try {
    (void)StrToFloat(text, fs);
  } catch (const EConvertError&) {
  }
  return 0;
}
