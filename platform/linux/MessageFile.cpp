// PE message tables read as data, FormatMessage and %VAR% expansion.
#include "platform/MessageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/EventLog.h"
#include "platform/Utf16.h"
#include "platform/WinError.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

// The resource type ID that marks message tables at the top level of the resource tree.
constexpr std::uint32_t kMessageTableType = 11;
// Files larger than 64 MiB are refused before any byte is read.
constexpr std::size_t kMaxMessageFileSize = 64u << 20;

/// A bounds-checked view of the file's bytes.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;

  // Checks off <= n first and then compares len with n - off, so off + len is never computed and
  // cannot overflow. For example, with n 100, off 90 and len 20, 20 > 10 fails.
  bool Has(std::uint64_t off, std::uint64_t len) const { return off <= n && len <= n - off; }
  // Little-endian reads with no range check of their own; callers check with Has first.
  std::uint16_t U16(std::size_t off) const { return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8)); }
  std::uint32_t U32(std::size_t off) const {
    return static_cast<std::uint32_t>(p[off]) | (static_cast<std::uint32_t>(p[off + 1]) << 8) |
           (static_cast<std::uint32_t>(p[off + 2]) << 16) | (static_cast<std::uint32_t>(p[off + 3]) << 24);
  }
};

struct Section {
  // Filled from section header offsets 12, 8, 20 and 16, in field order.
  std::uint32_t va, vsize, raw, rawSize;
};

/// The file offset of `len` bytes at `rva`, when a section holds them whole.
bool RvaToOffset(const Bytes& b, const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t len,
                 std::size_t* off) {
  // Uses the first section whose virtual span, the larger of its virtual and raw sizes, contains
  // rva. The whole range must then lie in that section's raw data. For example, with va 0x1000,
  // raw 0x400 and rawSize 0x200, rva 0x1010 with len 16 maps to 0x410, while rva 0x11F8 with len
  // 16 fails because 0x1F8 + 16 > 0x200.
  for (const Section& s : sections) {
    const std::uint64_t span = std::max(s.vsize, s.rawSize);
    if (rva < s.va || rva - s.va >= span) continue;
    const std::uint64_t delta = rva - s.va;
    if (delta + len > s.rawSize) return false;
    const std::uint64_t at = static_cast<std::uint64_t>(s.raw) + delta;
    if (!b.Has(at, len)) return false;
    *off = static_cast<std::size_t>(at);
    return true;
  }
  return false;
}

/// Windows-1252 to UTF-8 (the five unassigned bytes map to U+FFFD).
std::string AnsiToUtf8(const std::uint8_t* p, std::size_t n) {
  static constexpr char16_t k80[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string units;
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes 0x80 to 0x9F go through k80. Every other byte becomes the UTF-16 unit of the same
    // value.
    const char16_t u = p[i] >= 0x80 && p[i] < 0xA0 ? k80[p[i] - 0x80] : p[i];
    // Low byte first, building UTF-16LE: n bytes give n units.
    units.push_back(static_cast<char>(u & 0xFF));
    units.push_back(static_cast<char>(u >> 8));
  }
  return Utf16leToUtf8(reinterpret_cast<const std::uint8_t*>(units.data()), n);
}

/// Reads one MESSAGE_RESOURCE_DATA of `size` bytes at `base` into `table`.
std::uint32_t ReadTable(const Bytes& b, std::size_t base, std::uint32_t size,
                        std::map<std::uint32_t, std::string>& table) {
  // The view covers exactly the data entry's size, which RvaToOffset already checked lies inside
  // the file.
  const Bytes t{b.p + base, size};
  if (!t.Has(0, 4)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  const std::uint32_t blocks = t.U32(0);
  // Each block is 12 bytes: low ID, high ID, and the offset of its first entry from the table
  // start. The product is computed in 64 bits, so a huge count cannot wrap.
  if (!t.Has(4, static_cast<std::uint64_t>(blocks) * 12)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  for (std::uint32_t k = 0; k < blocks; ++k) {
    const std::size_t at = 4 + 12u * k;
    const std::uint32_t low = t.U32(at), high = t.U32(at + 4);
    std::uint64_t off = t.U32(at + 8);
    if (high < low) return ERROR_RESOURCE_DATA_NOT_FOUND;
    // id is 64-bit so that a block with high ID 0xFFFFFFFF still ends; a 32-bit counter would wrap
    // to 0 and loop forever.
    for (std::uint64_t id = low; id <= high; ++id) {
      if (!t.Has(off, 4)) return ERROR_RESOURCE_DATA_NOT_FOUND;
      const std::uint16_t len = t.U16(static_cast<std::size_t>(off));
      const std::uint16_t flags = t.U16(static_cast<std::size_t>(off) + 2);
      // Each entry starts with its 16-bit total length and 16-bit flags. A length below 4 would
      // make len - 4 wrap around.
      if (len < 4 || !t.Has(off, len)) return ERROR_RESOURCE_DATA_NOT_FOUND;
      const std::uint8_t* text = t.p + off + 4;
      const std::size_t bytes = len - 4u;
      std::string s;
      // Flag bit 1 marks UTF-16 text, decoded by EventRecordString. Other text is ANSI, cut at the
      // first NUL.
      if (flags & 1) {
        s = EventRecordString(text, bytes);
      } else {
        const auto* z = static_cast<const std::uint8_t*>(std::memchr(text, 0, bytes));
        s = AnsiToUtf8(text, z ? static_cast<std::size_t>(z - text) : bytes);
      }
      // emplace keeps the first text for an ID, so a later duplicate in the same language is
      // ignored.
      table.emplace(static_cast<std::uint32_t>(id), std::move(s));
      off += len;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// PE files

std::uint32_t ParseMessageFile(const void* data, std::size_t size, std::unique_ptr<MessageFile>* file) {
  // Walks the DOS header, the PE header, the optional header and its resource directory entry, the
  // section table, and then the three-level resource tree of type, name and language. Every
  // message table found is read into result, keyed by language. *file is set only on full success,
  // so any error leaves it null.
  file->reset();
  const Bytes b{static_cast<const std::uint8_t*>(data), size};
  if (!b.Has(0, 0x40) || b.p[0] != 'M' || b.p[1] != 'Z') return ERROR_BAD_EXE_FORMAT;
  // The 32-bit offset of the PE header, stored at 0x3C.
  const std::uint32_t pe = b.U32(0x3C);
  // 24 bytes cover the 4-byte signature and the 20-byte file header after it.
  if (!b.Has(pe, 24) || std::memcmp(b.p + pe, "PE\0\0", 4) != 0) return ERROR_BAD_EXE_FORMAT;
  const std::uint16_t nSections = b.U16(pe + 6);
  const std::uint16_t optSize = b.U16(pe + 20);
  const std::size_t opt = pe + 24;
  if (!b.Has(opt, optSize) || optSize < 2) return ERROR_BAD_EXE_FORMAT;
  const std::uint16_t magic = b.U16(opt);
  std::size_t dirs = 0, countAt = 0;
  // 0x10B is the PE32 optional header and 0x20B is PE32+. They differ in where the directory count
  // and the data directories start.
  if (magic == 0x10B) {
    countAt = 92;
    dirs = 96;
  } else if (magic == 0x20B) {
    countAt = 108;
    dirs = 112;
  } else {
    return ERROR_BAD_EXE_FORMAT;
  }
  // At least three 8-byte directories are needed, because the resource table is the third, read at
  // dirs + 16 and dirs + 20.
  if (optSize < dirs || b.U32(opt + countAt) < 3 || optSize < dirs + 3 * 8) return ERROR_RESOURCE_DATA_NOT_FOUND;
  const std::uint32_t resRva = b.U32(opt + dirs + 16);
  const std::uint32_t resSize = b.U32(opt + dirs + 20);
  const std::size_t secAt = opt + optSize;
  // Section headers are 40 bytes each and follow the optional header directly.
  if (!b.Has(secAt, static_cast<std::uint64_t>(nSections) * 40)) return ERROR_BAD_EXE_FORMAT;
  std::vector<Section> sections;
  for (std::uint16_t i = 0; i < nSections; ++i) {
    const std::size_t s = secAt + 40u * i;
    sections.push_back({b.U32(s + 12), b.U32(s + 8), b.U32(s + 20), b.U32(s + 16)});
  }
  if (resRva == 0 || resSize < 16) return ERROR_RESOURCE_DATA_NOT_FOUND;
  std::size_t root = 0;
  if (!RvaToOffset(b, sections, resRva, 16, &root)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  // Offsets inside the resource tree are relative to its root; each
  // directory is read only at the level it belongs to, so no loop is
  // possible.
  const Bytes r{b.p + root, std::min<std::size_t>(b.n - root, resSize)};
  auto entries = [&](std::uint32_t dirOff, std::vector<std::pair<std::uint32_t, std::uint32_t>>* out) {
    out->clear();
    if (!r.Has(dirOff, 16)) return false;
    // Named and ID entries are counted together. Each entry is 8 bytes: an ID or name, then an
    // offset.
    const std::uint32_t n = static_cast<std::uint32_t>(r.U16(dirOff + 12)) + r.U16(dirOff + 14);
    if (!r.Has(dirOff + 16, static_cast<std::uint64_t>(n) * 8)) return false;
    for (std::uint32_t i = 0; i < n; ++i)
      out->emplace_back(r.U32(dirOff + 16 + 8 * i), r.U32(dirOff + 20 + 8 * i));
    return true;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> types, names, langs;
  if (!entries(0, &types)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  auto result = std::make_unique<MessageFile>();
  bool found = false;
  for (const auto& [type, typeOff] : types) {
    // The high bit of an offset marks a subdirectory. A type entry without it is skipped.
    if (type != kMessageTableType || !(typeOff & 0x80000000u)) continue;
    if (!entries(typeOff & 0x7FFFFFFFu, &names)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    for (const auto& name : names) {
      if (!(name.second & 0x80000000u)) continue;
      if (!entries(name.second & 0x7FFFFFFFu, &langs)) return ERROR_RESOURCE_DATA_NOT_FOUND;
      for (const auto& [lang, dataOff] : langs) {
        // At the language level, a subdirectory or a named language is an error. The 16-byte data
        // entry must lie inside the tree.
        if ((dataOff & 0x80000000u) || (lang & 0x80000000u) || !r.Has(dataOff, 16))
          return ERROR_RESOURCE_DATA_NOT_FOUND;
        const std::uint32_t dataRva = r.U32(dataOff), dataSize = r.U32(dataOff + 4);
        std::size_t at = 0;
        if (!RvaToOffset(b, sections, dataRva, dataSize, &at)) return ERROR_RESOURCE_DATA_NOT_FOUND;
        // The language is cut to 16 bits. Tables under several names in one language merge into
        // the same map.
        if (std::uint32_t e = ReadTable(b, at, dataSize, result->tables_[static_cast<std::uint16_t>(lang)])) return e;
        found = true;
      }
    }
  }
  // Having no message-table type at all is reported separately from a damaged tree.
  if (!found) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  *file = std::move(result);
  return ERROR_SUCCESS;
}

std::uint32_t LoadMessageFile(const std::string& path, std::unique_ptr<MessageFile>* file) {
  file->reset();
  // Only regular files up to kMaxMessageFileSize are read. Open or stat failures, other file types
  // and oversized files all report ERROR_MOD_NOT_FOUND.
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return ERROR_MOD_NOT_FOUND;
  struct stat st {};
  std::string data;
  bool ok = sys::FStat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxMessageFileSize;
  if (ok) {
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
      // pread at explicit offsets, stopping at an error or end of file. A shorter read is trimmed
      // and parsed as it is.
      const ssize_t r = sys::PRead(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    data.resize(got);
  }
  sys::Close(fd);
  if (!ok) return ERROR_MOD_NOT_FOUND;
  return ParseMessageFile(data.data(), data.size(), file);
}

// With a nonzero language, only that table is searched. A missing table gives
// RESOURCE_LANG_NOT_FOUND, and a missing ID gives MR_MID_NOT_FOUND. With 0, a fixed list of
// languages is tried first, then every table in turn; the first table holding the ID wins.
std::uint32_t MessageFile::Find(std::uint32_t id, std::uint16_t language, std::string* text) const {
  text->clear();
  // Returns -1 for no such table, 0 for a table without the ID, and 1 when found.
  auto lookup = [&](std::uint16_t lang) -> int {
    auto t = tables_.find(lang);
    if (t == tables_.end()) return -1;
    auto m = t->second.find(id);
    if (m == t->second.end()) return 0;
    *text = m->second;
    return 1;
  };
  if (language != 0) {
    const int r = lookup(language);
    return r == 1 ? ERROR_SUCCESS : r == 0 ? ERROR_MR_MID_NOT_FOUND : ERROR_RESOURCE_LANG_NOT_FOUND;
  }
  for (std::uint16_t lang : {std::uint16_t{0x0000}, std::uint16_t{0x0400}, UserLanguage(), LANG_EN_US})
    if (lookup(lang) == 1) return ERROR_SUCCESS;
  for (const auto& [lang, table] : tables_)
    if (lookup(lang) == 1) return ERROR_SUCCESS;
  return ERROR_MR_MID_NOT_FOUND;
}

std::vector<std::uint16_t> MessageFile::Languages() const {
  std::vector<std::uint16_t> out;
  for (const auto& t : tables_) out.push_back(t.first);
  return out;
}

std::vector<std::pair<std::uint32_t, std::string>> MessageFile::Messages(std::uint16_t language) const {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  auto t = tables_.find(language);
  if (t != tables_.end()) out.assign(t->second.begin(), t->second.end());
  return out;
}

// Takes the first non-empty of LC_ALL, LC_MESSAGES and LANG, and drops anything from '.' or '@'
// on. It tries the full tag, then the part before '_'. For example, "de_AT.UTF-8" gives 0x0C07;
// "de_LU.UTF-8" has no row, so "de" gives 0x0407. Unset variables or an unknown tag such as "C"
// give LANG_EN_US.
std::uint16_t UserLanguage() {
  struct Row {
    const char* tag;
    std::uint16_t id;
  };
  // Primary languages (sublanguage "default") and the regional variants
  // that have their own ID.
  static constexpr Row kRows[] = {
      {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},
      {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
      {"es_MX", 0x080A}, {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"nl_BE", 0x0813}, {"it_CH", 0x0810},
      {"ar", 0x0401},    {"cs", 0x0405},    {"da", 0x0406},    {"de", 0x0407},    {"el", 0x0408},
      {"en", 0x0409},    {"es", 0x0C0A},    {"fi", 0x040B},    {"fr", 0x040C},    {"he", 0x040D},
      {"hu", 0x040E},    {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412},    {"nl", 0x0413},
      {"nb", 0x0414},    {"no", 0x0414},    {"pl", 0x0415},    {"pt", 0x0416},    {"ro", 0x0418},
      {"ru", 0x0419},    {"sv", 0x041D},    {"tr", 0x041F},    {"uk", 0x0422},    {"zh", 0x0804},
  };
  const char* value = nullptr;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return LANG_EN_US;
  const std::string tag(value, std::strcspn(value, ".@"));
  for (const Row& row : kRows)
    if (tag == row.tag) return row.id;
  const std::string primary = tag.substr(0, tag.find('_'));
  for (const Row& row : kRows)
    if (primary == row.tag) return row.id;
  return LANG_EN_US;
}

// ---------------------------------------------------------------------------
// FormatMessage

namespace {

/// Number of UTF-8 characters in `s`.
std::size_t CharCount(std::string_view s) {
  // Counts the bytes that are not continuation bytes (10xxxxxx). For example, "é" (C3 A9) counts
  // 1.
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

/// The first `n` characters of `s`, never splitting a sequence.
std::string_view CharHead(std::string_view s, std::size_t n) {
  // Stops at the lead byte of character n + 1, so the last character kept is whole. For example,
  // "aé b" with n 2 gives "aé" (3 bytes).
  std::size_t i = 0, k = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (k == n) break;
      ++k;
    }
    ++i;
  }
  return s.substr(0, i);
}

// The printf-style format of an insert (`%1!-10s!`): flags, width and
// precision (each may come from the arguments: `*`), and the conversion.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool widthArg = false, precisionArg = false;
  char conv = 's';
};

/// Parses the text between the two '!' of an insert.
bool ParseDirective(std::string_view f, Directive* d) {
  std::size_t i = 0;
  while (i < f.size() && std::strchr("-+ #0", f[i])) d->flags.push_back(f[i++]);
  if (i < f.size() && f[i] == '*') {
    d->widthArg = true;
    ++i;
  } else {
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      // Capped at 65536, so a long run of digits cannot overflow int.
      d->width = std::min((d->width < 0 ? 0 : d->width) * 10 + (f[i] - '0'), 1 << 16);
      ++i;
    }
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    // A '.' with no digits gives precision 0, as in printf.
    d->precision = 0;
    if (i < f.size() && f[i] == '*') {
      d->precisionArg = true;
      ++i;
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        d->precision = std::min(d->precision * 10 + (f[i] - '0'), 1 << 16);
        ++i;
      }
    }
  }
  // A size prefix is accepted and dropped; only the first match counts. "I64" is tried before
  // "I32", and "ll" before "l", so "ll" is not taken as "l" followed by a conversion.
  for (std::string_view size : {"I64", "I32", "ll", "h", "l", "w", "L"}) {
    if (f.substr(i, size.size()) == size) {
      i += size.size();
      break;
    }
  }
  // Exactly one conversion character must end the text. "-10s" passes; "10sx" and an empty text
  // fail.
  if (i + 1 != f.size() || !std::strchr("diuxXocsS", f[i])) return false;
  d->conv = f[i];
  return true;
}

// Precision cuts the text to that many characters. Width pads with blanks counted in characters,
// on the right when '-' is given; other flags are ignored here. For example, "héllo" with "-7.3s"
// gives "hél" and four blanks.
std::string PadText(std::string_view text, const Directive& d) {
  std::string_view t = d.precision >= 0 ? CharHead(text, static_cast<std::size_t>(d.precision)) : text;
  const std::size_t n = CharCount(t);
  std::string out;
  const std::size_t pad = d.width > 0 && static_cast<std::size_t>(d.width) > n ? d.width - n : 0;
  const bool left = d.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, ' ');
  out.append(t);
  if (left) out.append(pad, ' ');
  return out;
}

std::string FormatArgument(const FormatArg& arg, const Directive& d) {
  // Text arguments are padded as text whatever the conversion.
  if (const auto* text = std::get_if<std::string>(&arg)) return PadText(*text, d);
  const std::int64_t v = std::get<std::int64_t>(arg);
  if (d.conv == 's' || d.conv == 'S') return PadText(std::to_string(v), d);
  // 'c' gives one BMP code point. Surrogates and values of 0x10000 or above give empty text, which
  // is still padded.
  if (d.conv == 'c') {
    std::string units;
    std::string one;
    const auto cp = static_cast<std::uint32_t>(v);
    if (cp < 0x10000 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      units.push_back(static_cast<char>(cp & 0xFF));
      units.push_back(static_cast<char>(cp >> 8));
      one = Utf16leToUtf8(reinterpret_cast<const std::uint8_t*>(units.data()), 1);
    }
    return PadText(one, d);
  }
  std::string fmt = "%" + d.flags;
  if (d.width >= 0) fmt += std::to_string(d.width);
  if (d.precision >= 0) fmt += "." + std::to_string(d.precision);
  fmt += "ll";
  fmt += d.conv;
  char buf[128];
  // A width or precision above 100 falls back to plain decimal padded by PadText, keeping
  // snprintf's output within the 128-byte buffer.
  const int width = std::min(d.width, 100), prec = std::min(d.precision, 100);
  if (width != d.width || prec != d.precision) return PadText(std::to_string(v), d);
  if (d.conv == 'd' || d.conv == 'i')
    std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<long long>(v));
  else
    std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<unsigned long long>(static_cast<std::uint32_t>(v)));
  return buf;
}

std::int64_t AsNumber(const FormatArg& arg) {
  if (const auto* n = std::get_if<std::int64_t>(&arg)) return *n;
  // Text goes through strtoll in base 10, so non-numeric text gives 0.
  return std::strtoll(std::get<std::string>(arg).c_str(), nullptr, 10);
}

/// Breaks each line of `text` (lines end in CR LF) at blanks so that no line
/// is longer than `width` characters; a longer word is cut.
std::string Wrap(const std::string& text, std::size_t width) {
  // Each CR LF line is split at blanks until it fits. With width 10, "hello big world" gets the
  // head "hello big "; the character after it is not a blank, so the cut falls at the last blank
  // (9). That gives "hello big", CR LF, then "world" once leading blanks are removed.
  std::string out;
  std::size_t pos = 0;
  // The <= lets the loop run once more after a final CR LF, so "a\r\n" comes back as "a\r\n".
  while (pos <= text.size()) {
    std::size_t eol = text.find("\r\n", pos);
    const bool last = eol == std::string::npos;
    std::string_view line(text.data() + pos, (last ? text.size() : eol) - pos);
    while (CharCount(line) > width) {
      std::string_view head = CharHead(line, width);
      std::size_t cut = line.size() > head.size() && line[head.size()] == ' ' ? head.size() : head.rfind(' ');
      // With no blank, or only one at the very start, the line is cut hard at width characters.
      if (cut == std::string_view::npos || cut == 0) cut = head.size();
      out.append(line.substr(0, cut));
      out += "\r\n";
      line.remove_prefix(cut);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    out.append(line);
    if (last) break;
    out += "\r\n";
    pos = eol + 2;
  }
  return out;
}

}  // namespace

std::uint32_t FormatMessage(std::uint32_t flags, const MessageFile* module, std::string_view source,
                            std::uint32_t messageId, std::uint16_t languageId, const std::vector<FormatArg>& args,
                            std::string* out) {
  // The template comes from source or from the module. The scan copies text, expands inserts %1 to
  // %99 with an optional !format!, and turns escapes into characters; %0 ends the output. With the
  // width bits 0, line breaks are kept. Any other width turns template line breaks into blanks,
  // and a width other than the full mask also wraps lines.
  out->clear();
  std::string templ;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    templ = std::string(source);
  } else if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && module) {
    if (std::uint32_t e = module->Find(messageId, languageId, &templ)) return e;
  } else {
    // Asking for a module message without a module is also an invalid parameter.
    return ERROR_INVALID_PARAMETER;
  }
  const std::uint32_t width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
  std::string r;
  std::size_t i = 0;
  const std::size_t n = templ.size();
  while (i < n) {
    const char c = templ[i];
    if (c == '\r' || c == '\n') {
      // A line break of the text itself.
      const std::size_t len = (c == '\r' && i + 1 < n && templ[i + 1] == '\n') ? 2 : 1;
      if (width == 0)
        r.append(templ, i, len);
      else
        r += ' ';
      i += len;
      continue;
    }
    // A lone '%' at the very end is copied as it is.
    if (c != '%' || i + 1 >= n) {
      r += c;
      ++i;
      continue;
    }
    const char e = templ[i + 1];
    // "%0" ends the message with no line break, dropping the rest of the template.
    if (e == '0') break;
    if (e >= '1' && e <= '9') {
      const std::size_t start = i;
      std::size_t k = i + 1;
      std::size_t index = static_cast<std::size_t>(e - '0');
      ++k;
      // At most two digits are read, so "%123" is insert 12 followed by a literal "3".
      if (k < n && templ[k] >= '0' && templ[k] <= '9') index = index * 10 + static_cast<std::size_t>(templ[k++] - '0');
      Directive d;
      if (k < n && templ[k] == '!') {
        const std::size_t close = templ.find('!', k + 1);
        if (close == std::string::npos) return ERROR_INVALID_PARAMETER;
        if (!ParseDirective(std::string_view(templ).substr(k + 1, close - k - 1), &d)) return ERROR_INVALID_PARAMETER;
        k = close + 1;
      }
      // Arguments are used in order from index - 1: a '*' width, then a '*' precision, then the
      // value. For example, "%2!*.*s!" takes args[1] as width, args[2] as precision and args[3] as
      // text, so it needs 4 arguments.
      const std::size_t needed = index + (d.widthArg ? 1 : 0) + (d.precisionArg ? 1 : 0);
      if (ignoreInserts || needed > args.size()) {
        // The insert is copied unchanged, including its !format!.
        r.append(templ, start, k - start);
      } else {
        std::size_t at = index - 1;
        // Clamped to 0 through 65536, so a negative width from an argument does not left-justify.
        if (d.widthArg) d.width = static_cast<int>(std::clamp<std::int64_t>(AsNumber(args[at++]), 0, 1 << 16));
        if (d.precisionArg)
          d.precision = static_cast<int>(std::clamp<std::int64_t>(AsNumber(args[at++]), 0, 1 << 16));
        r += FormatArgument(args[at], d);
      }
      i = k;
      continue;
    }
    switch (e) {
      case 'n': r += "\r\n"; break;
      case 'r': r += '\r'; break;
      case 't': r += '\t'; break;
      case ' ': r += ' '; break;
      default: r += e; break;  // %% %. %! and any other character
    }
    i += 2;
  }
  // Runs after expansion, so inserted text and %n breaks are wrapped too.
  if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) r = Wrap(r, width);
  *out = std::move(r);
  return ERROR_SUCCESS;
}

// Replaces %NAME% with the variable's value. With HOME=/h, "50% of %HOME%" first tries the name "
// of ", which is not set. That keeps "% of " and resumes at the second '%', which opens "%HOME%",
// giving "50% of /h". "%%" has an empty name and stays "%%". The return value is the UTF-16 length
// plus one for a terminator.
std::size_t ExpandEnvironmentStrings(std::string_view text, std::string* out) {
  std::string r;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) {
      r.append(text.substr(i));
      break;
    }
    r.append(text.substr(i, open - i));
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      r.append(text.substr(open));
      break;
    }
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      r += value;
      i = close + 1;
    } else {
      // Not a variable: keep the '%' and look again from the next one.
      r += '%';
      r.append(name);
      i = close;
    }
  }
  *out = std::move(r);
  return Utf16Length(*out) + 1;
}

}  // namespace vozez::platform
