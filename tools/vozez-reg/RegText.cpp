/*
 * Converts registry values between in-memory key blocks and a .reg-style text format. WriteText
 * prints the header, then each block's key path and values, with ValueText choosing the
 * quoted-string, dword or hex(N) form and encoding strings as UTF-16LE. ParseText strips a
 * byte-order mark and joins continued lines. It requires the header before anything else, then
 * tracks the current key from bracket lines and turns each key and value line into an Operation.
 * Parser holds the logical line number that its TextError messages carry.
 */
#include "RegText.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "host/SysUtils.h"

namespace vozez::regtool {

using platform::RegValue;

// ---------------------------------------------------------------------------
// UTF-16

namespace {

/// The next code point of `s` at `i` (advancing `i`); U+FFFD for a malformed
/// sequence, of which one byte is consumed.
char32_t NextCodePoint(const std::string& s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4;
  // a continuation byte or 0xF8 and above gives 0. For example, 0xE2 >> 4 is 14, so the length is
  // 3.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits; for length 3 the mask is 0x7F >> 3 = 0x0F.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below kMin[2] = 0x80), surrogate code points and
  // anything past U+10FFFF. Consuming one byte lets the following bytes be scanned again.
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::vector<std::uint8_t> ToUtf16(const std::string& utf8) {
  std::vector<std::uint8_t> out;
  // Writes each 16-bit unit low byte first (little-endian).
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800+0x3D = D83D and
    // 0xDC00+0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string FromUtf16(const std::uint8_t* data, std::size_t size) { return Utf16LEToUtf8(data, size); }

// ---------------------------------------------------------------------------
// Writing

namespace {

// Escapes only backslash and double quote; Parser::Quoted reverses this by taking any character
// after a backslash literally.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

/// `prefix` followed by the bytes as hex pairs, wrapped after a comma once a
/// line passes 76 characters.
std::string HexLine(std::string line, const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    line += hex;
    if (i + 1 < bytes.size()) {
      line += ',';
      // The wrap check comes only after a comma, so each wrapped line ends in ",\", which is the
      // continuation that ParseText joins. The two-space indent is removed there by TrimLeft.
      if (line.size() > 76) {
        out += line + "\\\n";
        line = "  ";
      }
    }
  }
  return out + line;
}

/// The type's code as the format writes it in "hex(N):".
std::string TypeCode(std::uint32_t type) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", type);
  return buf;
}

// Appends the two zero bytes of a UTF-16 NUL terminator.
std::vector<std::uint8_t> Utf16Terminated(const std::string& s) {
  auto out = ToUtf16(s);
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string ValueText(const std::string& name, const RegValue& v) {
  std::string line = name.empty() ? "@=" : Quote(name) + "=";
  switch (v.Type) {
    case platform::REG_SZ: {
      std::string s(v.Data.begin(), v.Data.end());
      // The raw data is checked for CR, LF and NUL, which the one-line quoted form cannot carry;
      // such strings are written as hex(1) UTF-16 instead.
      if (s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return line + Quote(s);
      return HexLine(line + "hex(1):", Utf16Terminated(v.AsString()));
    }
    case platform::REG_DWORD:
      // Only an exactly 4-byte value gets the dword form; any other size falls through to the
      // generic hex(N) form with the type's code.
      if (v.Data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v.AsNumber()));
        return line + "dword:" + buf;
      }
      break;
    case platform::REG_BINARY: return HexLine(line + "hex:", v.Data);
    case platform::REG_EXPAND_SZ: return HexLine(line + "hex(2):", Utf16Terminated(v.AsString()));
    case platform::REG_MULTI_SZ: {
      std::vector<std::uint8_t> bytes;
      for (const auto& s : v.AsMultiString()) {
        auto u = Utf16Terminated(s);
        bytes.insert(bytes.end(), u.begin(), u.end());
      }
      // One more terminator, the empty string that ends the list.
      bytes.push_back(0);
      bytes.push_back(0);
      return HexLine(line + "hex(7):", bytes);
    }
    default: break;
  }
  return HexLine(line + "hex(" + TypeCode(v.Type) + "):", v.Data);
}

}  // namespace

std::string WriteText(const std::vector<KeyBlock>& blocks) {
  // Each block is preceded by a blank line, then its bracketed path.
  std::string out = std::string(kHeader) + "\n";
  for (const auto& b : blocks) {
    out += "\n[" + b.path + "]\n";
    for (const auto& [name, value] : b.values) out += ValueText(name, value) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading

platform::HKEY SplitKeyPath(const std::string& path, std::string* subKey) {
  // Text before the first backslash names the root: "ROOT\A\B" gives root name "ROOT" and subKey
  // "A\B". Without a backslash the whole path is the root name and subKey is empty.
  auto slash = path.find('\\');
  std::string rootName = path.substr(0, slash);
  platform::HKEY root = platform::RootKeyFromName(rootName);
  if (!root) throw TextError("unknown root key '" + rootName + "'");
  *subKey = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return root;
}

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string TrimLeft(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

struct Parser {
  int line = 0;

  [[noreturn]] void Fail(const std::string& what) const {
    throw TextError("line " + std::to_string(line) + ": " + what);
  }

  /// A quoted string at `s[i]` (which is '"'); leaves `i` after it.
  std::string Quoted(const std::string& s, std::size_t& i) const {
    std::string out;
    for (++i; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        ++i;
        return out;
      }
      // A backslash takes the next character literally; a backslash that is the string's last
      // character is kept as is.
      if (c == '\\' && i + 1 < s.size()) c = s[++i];
      out += c;
    }
    Fail("unterminated string");
  }

  /// The value of 1 to `maxDigits` hexadecimal digits, or -1.
  static std::int64_t HexNumber(std::string_view digits, std::size_t maxDigits) {
    // Empty, overlong or non-hex input gives -1. At most 8 digits fit the int64 without overflow.
    if (digits.empty() || digits.size() > maxDigits) return -1;
    std::int64_t v = 0;
    for (char c : digits) {
      const int d = HexDigitValue(c);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  std::vector<std::uint8_t> HexBytes(const std::string& text) const {
    std::vector<std::uint8_t> out;
    // Blank data such as "hex:" yields no bytes.
    if (TrimLeft(text).empty()) return out;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');) {
      item = TrimRight(TrimLeft(item));
      const std::int64_t byte = HexNumber(item, 2);
      if (byte < 0) Fail("bad hex byte '" + item + "'");
      out.push_back(static_cast<std::uint8_t>(byte));
    }
    // getline yields no empty item after a final comma, so "01," would otherwise pass as one byte.
    if (text.back() == ',') Fail("hex data ends with ','");
    return out;
  }

  RegValue Data(const std::string& text) const {
    if (!text.empty() && text[0] == '"') {
      std::size_t i = 0;
      std::string s = Quoted(text, i);
      // Only whitespace may follow the closing quote.
      if (!TrimLeft(text.substr(i)).empty()) Fail("text after the closing quote");
      return RegValue::String(s);
    }
    if (text.rfind("dword:", 0) == 0) {
      std::string digits = TrimLeft(text.substr(6));
      const std::int64_t dword = HexNumber(digits, 8);
      if (dword < 0) Fail("bad dword '" + digits + "' (1 to 8 hex digits)");
      return RegValue::Dword(static_cast<std::uint32_t>(dword));
    }
    if (text.rfind("hex", 0) != 0) Fail("unknown value format '" + text + "'");
    std::uint32_t type = platform::REG_BINARY;
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) Fail("missing ':' after hex");
    // In "hex(7):00" the close is at 6 and the colon at 7, so the code is "7". The ')' must sit
    // right before the colon. Plain "hex" needs its colon at index 3.
    if (text[3] == '(') {
      std::size_t close = text.find(')');
      std::string code = text.substr(4, close == std::string::npos ? 0 : close - 4);
      const std::int64_t typeCode = close == std::string::npos || close + 1 != colon ? -1 : HexNumber(code, 8);
      if (typeCode < 0) Fail("bad hex(type) in '" + text.substr(0, colon) + "'");
      type = static_cast<std::uint32_t>(typeCode);
    } else if (colon != 3) {
      Fail("unknown value format '" + text.substr(0, colon) + "'");
    }
    auto bytes = HexBytes(text.substr(colon + 1));
    switch (type) {
      case platform::REG_SZ:
      case platform::REG_EXPAND_SZ: {
        std::string s = FromUtf16(bytes.data(), bytes.size());
        // Cuts at the first NUL, dropping the terminator written by Utf16Terminated.
        return RegValue::String(s.substr(0, s.find('\0')), type);
      }
      case platform::REG_MULTI_SZ: {
        std::string s = FromUtf16(bytes.data(), bytes.size());
        std::vector<std::string> parts;
        for (std::size_t p = 0; p < s.size();) {
          std::size_t nul = s.find('\0', p);
          if (nul == std::string::npos) nul = s.size();
          // Any empty string ends the list, so parts after an empty entry in the middle are
          // dropped.
          if (nul == p) break;  // the empty string that ends the list
          parts.push_back(s.substr(p, nul - p));
          p = nul + 1;
        }
        return RegValue::MultiString(parts);
      }
      default: return RegValue{type, std::move(bytes)};
    }
  }
};

}  // namespace

std::vector<Operation> ParseText(const std::string& bytes) {
  std::string text;
  // FF FE marks UTF-16LE text; a UTF-8 byte-order mark is just stripped.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = FromUtf16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    text = bytes.substr(3);
  } else {
    text = bytes;
  }

  Parser p;
  std::vector<Operation> ops;
  bool sawHeader = false, inKey = false;
  platform::HKEY root = 0;
  std::string subKey;
  const std::vector<std::string_view> lines = SplitLines(text);
  std::size_t next = 0;
  while (next < lines.size()) {
    // One logical line: physical lines ending in ",\" continue on the next.
    p.line = static_cast<int>(next) + 1;
    std::string line;
    for (;;) {
      std::string part = TrimRight(std::string(lines[next++]));
      // The comma is kept and only the backslash is popped, so joined hex items stay
      // comma-separated.
      bool more = part.size() >= 2 && part.compare(part.size() - 2, 2, ",\\") == 0;
      line += line.empty() ? part : TrimLeft(part);
      if (!more) break;
      line.pop_back();  // the backslash
      // A ",\" on the last line leaves a trailing comma, which HexBytes rejects.
      if (next >= lines.size()) break;
    }
    std::string t = TrimLeft(line);
    // Blank lines and ';' comments are skipped everywhere, even before the header.
    if (t.empty() || t[0] == ';') continue;
    if (!sawHeader) {
      if (t != kHeader) p.Fail("expected \"" + std::string(kHeader) + "\"");
      sawHeader = true;
      continue;
    }
    if (t[0] == '[') {
      // close < 2 rejects "[]".
      std::size_t close = t.rfind(']');
      if (close == std::string::npos || close < 2) p.Fail("key line without ']'");
      bool del = t[1] == '-';
      std::string path = t.substr(del ? 2 : 1, close - (del ? 2 : 1));
      // Failing again through Parser adds the line number to SplitKeyPath's message.
      try {
        root = SplitKeyPath(path, &subKey);
      } catch (const TextError& e) {
        p.Fail(e.what());
      }
      Operation op{del ? Operation::kDeleteKey : Operation::kCreateKey, root, subKey, {}, {}, p.line};
      if (del && subKey.empty()) p.Fail("a root key cannot be deleted");
      ops.push_back(std::move(op));
      // After a delete-key line, value lines fail until the next create-key line.
      inKey = !del;
      continue;
    }
    if (!inKey) p.Fail("value outside a key");
    std::string name;
    std::size_t i = 0;
    if (t[0] == '@') {
      i = 1;
    } else if (t[0] == '"') {
      name = p.Quoted(t, i);
    } else {
      p.Fail("expected \"name\"= or @=");
    }
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= t.size() || t[i] != '=') p.Fail("expected '=' after the value name");
    std::string data = TrimLeft(t.substr(i + 1));
    // A lone "-" as data deletes the value instead of setting it.
    if (data == "-") {
      ops.push_back({Operation::kDeleteValue, root, subKey, name, {}, p.line});
    } else {
      ops.push_back({Operation::kSetValue, root, subKey, name, p.Data(data), p.line});
    }
  }
  // Reached when the input is empty or holds only blank and comment lines.
  if (!sawHeader) throw TextError("empty input: expected \"" + std::string(kHeader) + "\"");
  return ops;
}

}  // namespace vozez::regtool
