/*
 * Converts UTF-8 text to UTF-16 little-endian bytes and back, and measures UTF-8 text in UTF-16
 * code units. NextCodePoint is the only UTF-8 decoder here, behind the encoder and both measures.
 * So all three treat a malformed byte the same way: it becomes U+FFFD and consumes one byte.
 * PutUnit writes one code unit low byte first; PutUtf8 encodes one code point for the reverse
 * direction.
 */
#include "platform/Utf16.h"

namespace vozez::platform {

namespace {

/// Decodes one UTF-8 character at `s[i]`, advancing `i`; U+FFFD for a
/// malformed sequence (one byte consumed).
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The n continuation bytes sit at i+1 … i+n. So i + n must be a valid index; a sequence cut off
  // by the end of the text decodes as U+FFFD.
  if (i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest value each length may encode; anything below is an overlong form. For example, C0 80
  // decodes to 0 with n = 1 and is rejected. Surrogate values and anything above U+10FFFF are
  // rejected as well.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return cp;
}

void PutUnit(std::string& out, char16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

void PutUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void AppendUtf16le(std::string& out, std::string_view text) {
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  const std::size_t at = out.size();
  out.resize(at + ascii * 2);
  char* p = out.data() + at;
  for (std::size_t k = 0; k < ascii; ++k) {
    p[2 * k] = text[k];
    p[2 * k + 1] = '\0';
  }
  if (ascii == text.size()) return;
  // Every remaining input byte yields at most two output bytes. ASCII gives one unit; a 4-byte
  // sequence gives a surrogate pair; a malformed byte gives one U+FFFD unit. So this reserve is an
  // upper bound.
  out.reserve(out.size() + (text.size() - ascii) * 2);
  for (std::size_t i = ascii; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      out.push_back('\0');
      continue;
    }
    const char32_t cp = NextCodePoint(text, i);
    // Code points beyond U+FFFF become a surrogate pair. For U+1F600, v = 0xF600, the high unit is
    // 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      PutUnit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
      PutUnit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      PutUnit(out, static_cast<char16_t>(cp));
    }
  }
}

// `data` must hold 2 * units bytes. A high surrogate followed by a low one combines; for example,
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate without its partner
// becomes U+FFFD.
std::string Utf16leToUtf8(const std::uint8_t* data, std::size_t units) {
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t lo = static_cast<char16_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    PutUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// Counts two units for a code point from U+10000 and one otherwise. A malformed byte counts as
// one, matching the U+FFFD unit that AppendUtf16le writes for it.
std::size_t Utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) n += NextCodePoint(text, i) >= 0x10000 ? 2 : 1;
  return n;
}

// Returns the longest prefix that fits in `units` without splitting a surrogate pair. For "a"
// followed by U+1F600 with units = 2, only "a" is returned, because adding the pair would make 3.
std::string_view Utf16Head(std::string_view text, std::size_t units) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const std::size_t w = NextCodePoint(text, next) >= 0x10000 ? 2 : 1;
    if (n + w > units) break;
    n += w;
    i = next;
  }
  return text.substr(0, i);
}

}  // namespace vozez::platform
