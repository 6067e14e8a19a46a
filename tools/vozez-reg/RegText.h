// The registry editor's text format ("Windows Registry Editor Version 5.00"):
// writing keys with their values, and reading such a file into a list of
// operations that can be checked before anything is applied.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace vozez::regtool {

/// A malformed file; the message names the line.
class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The header line of the format.
inline constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

/// One key with its values, as exported.
struct KeyBlock {
  std::string path;  // full path, "HKEY_CURRENT_USER\Software\X"
  std::vector<std::pair<std::string, platform::RegValue>> values;
};

/// The text of `blocks` in the format, header first, CR-less lines. Long hex
/// data is wrapped with ",\" continuation lines.
std::string WriteText(const std::vector<KeyBlock>& blocks);

/// One step of an import.
struct Operation {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  platform::HKEY root = 0;
  std::string subKey;  // below root
  std::string name;    // value name ("" the default value)
  platform::RegValue value;
  int line = 0;
};

/// Parses the text of a file (UTF-8, or UTF-16LE with a byte-order mark).
/// Throws TextError naming the line for malformed input.
std::vector<Operation> ParseText(const std::string& bytes);

/// Splits "HKCU\Software\X" into its root and the path below it; throws
/// TextError for an unknown root.
platform::HKEY SplitKeyPath(const std::string& path, std::string* subKey);

/// UTF-8 text as UTF-16LE bytes, and back (malformed input becomes U+FFFD).
std::vector<std::uint8_t> ToUtf16(const std::string& utf8);
std::string FromUtf16(const std::uint8_t* data, std::size_t size);

}  // namespace vozez::regtool
