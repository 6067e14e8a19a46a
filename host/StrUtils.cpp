// String and file-name helpers of the run-time library.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/SysUtils.h"

namespace vozez {

namespace {
// Every byte up to and including space is blank, so control characters are trimmed too; bytes from
// 0x80 up are not, since the comparison is unsigned.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
// Only ASCII letters change case; other bytes, including UTF-8 sequences, pass through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Backslash, slash and colon each end a directory part, so "a\b", "a/b" and "C:b" split alike in
// the helpers below.
bool IsPathDelim(char c) { return c == '\\' || c == '/' || c == ':'; }
}  // namespace

String Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

String TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return String(s.substr(i));
}

String TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return String(s.substr(0, n));
}

String UpperCase(std::string_view s) {
  String r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

String LowerCase(std::string_view s) {
  String r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

// Compares bytes after ASCII upper-casing and returns their difference at the first mismatch. When
// one is a prefix of the other, the shorter sorts first, so "ab" against "ABC" gives -1.
int CompareText(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int d = static_cast<unsigned char>(Upper(a[i])) - static_cast<unsigned char>(Upper(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

// 1-based: Pos("lo", "hello") is 4. A result of 0 means not found, and an empty sub always gives
// 0.
int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  std::size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// index is 1-based and raised to 1 when smaller, and substr cuts a count running past the end.
// Copy("Hello", 2, 3) is "ell", Copy("Hello", 0, 2) is "He" and Copy("Hello", 9, 1) is empty.
String Copy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<std::size_t>(index) > s.size()) return String();
  return String(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

// Scans back for a dot and stops at the first delimiter, so a dot in a directory is never taken.
// "a.b/c" with ".txt" gives "a.b/c.txt", and "x.tar.gz" gives "x.tar.txt".
String ChangeFileExt(std::string_view name, std::string_view ext) {
  std::size_t i = name.size();
  while (i > 0) {
    char c = name[i - 1];
    if (c == '.') return String(name.substr(0, i - 1)) + String(ext);
    if (IsPathDelim(c)) break;
    --i;
  }
  return String(name) + String(ext);
}

String ExtractFileName(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsPathDelim(path[i - 1])) --i;
  return String(path.substr(i));
}

// The path keeps its final delimiter, so it and ExtractFileName concatenate back to the input:
// "dir/a.txt" gives "dir/" and "a.txt".
String ExtractFilePath(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsPathDelim(path[i - 1])) --i;
  return String(path.substr(0, i));
}

// The extension includes its dot, as in ".txt"; it is empty when the last part has no dot.
String ExtractFileExt(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0) {
    char c = path[i - 1];
    if (c == '.') return String(path.substr(i - 1));
    if (IsPathDelim(c)) break;
    --i;
  }
  return String();
}

bool FileExists(std::string_view path) {
  struct stat st;
  String p(path);
  // stat follows symbolic links; a directory counts as missing here and is reported by
  // DirectoryExists instead.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat st;
  String p(path);
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(std::string_view path) {
  String p(path);
  return ::unlink(p.c_str()) == 0;
}

String GetCurrentDir() {
  char buf[PATH_MAX];
  // getcwd fails, among other cases, when the directory path does not fit in PATH_MAX bytes; the
  // result is then empty.
  if (!::getcwd(buf, sizeof buf)) return String();
  return String(buf);
}

String ExpandFileName(std::string_view name) {
  // Empty and absolute names come back as given. A relative name is joined to the current
  // directory with one slash, so "a.txt" in "/home" gives "/home/a.txt".
  if (name.empty() || name.front() == '/') return String(name);
  String dir = GetCurrentDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + String(name);
}

String IntToStr(std::int64_t v) { return std::to_string(v); }

String IntToHex(std::uint64_t v, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  char buf[16];
  std::size_t n = 0;
  do {
    // Digits fill buf from its end backwards; 16 slots hold any 64-bit value. The do-while writes
    // "0" for zero.
    buf[sizeof buf - ++n] = hex[v & 15];
    v >>= 4;
  } while (v);
  // Zeros first, then the digits: one allocation, linear in the width.
  const std::size_t width = std::max(n, static_cast<std::size_t>(std::max(digits, 0)));
  // digits only pads, never truncates: 0x1F with 4 gives "001F", and with 1 gives "1F".
  String r(width - n, '0');
  r.append(buf + sizeof buf - n, n);
  return r;
}

// Reads little-endian 16-bit units and drops an odd trailing byte. A high surrogate followed by a
// low one forms one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any
// other surrogate becomes U+FFFD.
String Utf16LEToUtf8(const std::uint8_t* data, std::size_t size) {
  String out;
  const std::size_t n = size / 2;
  auto unit = [&](std::size_t k) { return static_cast<char32_t>(data[2 * k] | (data[2 * k + 1] << 8)); };
  for (std::size_t k = 0; k < n; ++k) {
    const char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// One to four bytes by range, with the usual lead and continuation patterns; 0xE9 becomes C3 A9.
void AppendUtf8(String& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
}  // namespace

// Counts bytes that start a character, so the two-byte "é" counts as 1.
int Utf8Length(std::string_view s) { return static_cast<int>(std::count_if(s.begin(), s.end(), StartsCharacter)); }

// Breaks at the start byte of character number count, keeping the first count characters whole.
// For C3 A9 78 and count 1 the break comes at index 2, so two bytes remain. A count of 0 gives
// empty, and a negative count never matches and keeps everything.
String Utf8Head(std::string_view s, int count) {
  std::size_t i = 0;
  for (int n = 0; i < s.size(); ++i)
    if (StartsCharacter(s[i]) && n++ == count) break;
  return String(s.substr(0, i));
}

// ---------------------------------------------------------------------------
// Scanning text

bool IsValidIdent(std::string_view s) {
  return !s.empty() && IsIdentStart(s[0]) && std::all_of(s.begin() + 1, s.end(), IsIdentChar);
}

// Accepts a sign, then '$' or "0x" for hex, then at least one digit of that base. The magnitude is
// built with overflow checks, and out is written only on success: "-$1F" gives Negative, Hex and
// 31, while "0x" alone fails.
bool ParseIntegerText(std::string_view s, TIntegerText& out) {
  TIntegerText t;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    t.Negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!s.empty() && s[0] == '$') {
    t.Hex = true;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    t.Hex = true;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  const unsigned base = t.Hex ? 16 : 10;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    std::uint64_t v;
    if (__builtin_mul_overflow(t.Magnitude, base, &v) || __builtin_add_overflow(v, static_cast<unsigned>(d), &v))
      return false;
    t.Magnitude = v;
  }
  out = t;
  return true;
}

// CR, LF and CR LF each end a line. A terminator at the very end adds no empty line, and empty
// text gives none: "a\r\nb\n" yields "a", "b"; "a\n\nb" yields "a", "", "b". The views point into
// text and are valid only while it is.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(text.size() / 40 + 16);  // typical lines: few reallocations for long texts
  std::size_t start = 0;
  while (start < text.size()) {
    // The nearer of CR and LF; memchr keeps long texts fast.
    const char* p = text.data() + start;
    const std::size_t left = text.size() - start;
    const void* lf = std::memchr(p, '\n', left);
    const std::size_t limit = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : left;
    // Searching for CR only before the first LF finds the nearer terminator in two scans.
    const void* hit = std::memchr(p, '\r', limit);
    if (!hit) hit = lf;
    if (!hit) {
      lines.push_back(text.substr(start));
      break;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // CR followed directly by LF is one terminator, so both are skipped.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace vozez
