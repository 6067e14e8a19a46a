#include "exceptionlog/QZMapFile.h"

#include <algorithm>

#include "platform/Files.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(EMapFileException, Exception)
VOZEZ_IMPLEMENT_CLASS(TQZMapFile, TObject)

namespace mapfile {
namespace {
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

bool HexField(std::string_view field, std::uint32_t& value) {
  if (field.empty() || field.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : field) {
    int d = HexDigitValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  value = v;
  return true;
}

bool LineNumberField(std::string_view field, std::int32_t& value) {
  TIntegerText t;
  if (!ParseIntegerText(TrimView(field), t) || t.Magnitude > 0xFFFFFFFFull) return false;
  // Hexadecimal text gives the 32-bit pattern; decimal must fit the range.
  std::int64_t r;
  if (t.Hex) {
    r = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.Magnitude));
  } else {
    if (t.Magnitude > (t.Negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    r = static_cast<std::int64_t>(t.Magnitude);
  }
  value = static_cast<std::int32_t>(t.Negative ? -r : r);
  return true;
}

std::string_view Field(std::string_view line, std::size_t index, std::size_t count) {
  if (index < 1 || index > line.size()) return {};
  return line.substr(index - 1, count);
}

bool SegmentUnit(std::string_view line, String& unit) {
  std::size_t m = line.find("M=");
  std::size_t a = line.find("ACBP=");
  if (m == std::string_view::npos || a == std::string_view::npos) return false;
  // From the character after "M=" to the one two before "ACBP=" (the blank
  // that separates them is not part of the name).
  std::size_t from = m + 2;
  unit.clear();
  if (a >= from + 1) unit = String(TrimView(line.substr(from, a - 1 - from)));
  return true;
}

String PublicName(std::string_view line) {
  std::string_view name = TrimView(Field(line, 22, std::string_view::npos));
  // Never start inside a multi-byte character.
  while (!name.empty() && IsContinuation(name.front())) name.remove_prefix(1);
  return String(name);
}
}  // namespace mapfile

namespace {
constexpr std::string_view kSegmentHeading = "Detailed map of segments";
constexpr std::string_view kByName[] = {"Address         Publics by Name",
                                        "Address             Publics by Name",
                                        "Address Publics by Name"};
constexpr std::string_view kByValue[] = {"Address         Publics by Value",
                                         "Address             Publics by Value",
                                         "Address Publics by Value"};
constexpr std::string_view kLineHeading = "Line numbers for";
// The characters of entry lines ("    12 0001:0000ABCD").
struct EntryAlphabet {
  bool in[256] = {};
  constexpr EntryAlphabet() {
    for (char c : std::string_view("0123456789ABCDEF: ")) in[static_cast<unsigned char>(c)] = true;
  }
};
constexpr EntryAlphabet kEntryAlphabet;
bool OnlyEntryCharacters(std::string_view s) {
  for (char c : s)
    if (!kEntryAlphabet.in[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool Contains(std::string_view line, std::string_view s) { return line.find(s) != std::string_view::npos; }
template <std::size_t N>
bool ContainsAny(std::string_view line, const std::string_view (&any)[N]) {
  for (std::string_view s : any)
    if (Contains(line, s)) return true;
  return false;
}

// Reads the whole file; raises with the OS reason. Others may go on reading
// and writing the file meanwhile.
String ReadWholeFile(const String& fileName) {
  namespace pf = platform;
  pf::FileHandle handle = pf::kInvalidFileHandle;
  if (int e = pf::FileOpen(fileName, pf::FileAccess::Read, pf::FileShare::DenyNone, pf::FileCreation::OpenExisting,
                           0, handle))
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + pf::ErrorText(e));
  String data;
  const int e = pf::FileReadToEnd(handle, data);
  pf::FileClose(handle);
  if (e) throw EReadError("Cannot read file \"" + fileName + "\". " + pf::ErrorText(e));
  return data;
}
}  // namespace

TQZMapFile::TQZMapFile() = default;
TQZMapFile::~TQZMapFile() = default;

void TQZMapFile::SetMapFileName(const String& Value) {
  if (Value == FMapFileName) return;
  FMapFileName = Value;
  FMapFileIsLoaded = false;
}

void TQZMapFile::LoadMapFile() {
  FText.clear();
  FSegmentData.clear();
  FAdressData.clear();
  FLineData.clear();
  FLineStart.clear();
  FUnitBlock.clear();
  BuildIndex();
  if (!FMapFileName.empty() && FileExists(FMapFileName)) {
    String text = ReadWholeFile(FMapFileName);
    std::size_t skip = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    FText = std::move(text);
    const std::vector<std::string_view> all = SplitLines(std::string_view(FText).substr(skip));
    std::vector<std::size_t> starts;
    starts.reserve(all.size());
    for (std::string_view line : all) starts.push_back(static_cast<std::size_t>(line.data() - FText.data()));
    const std::size_t n = all.size();
    std::size_t i = 0;
    while (i < n && !Contains(all[i], kSegmentHeading)) ++i;
    for (i += 2; i < n && !ContainsAny(all[i], kByName); ++i) FSegmentData.push_back(all[i]);
    while (i < n && !ContainsAny(all[i], kByValue)) ++i;
    for (i += 3; i < n && !Contains(all[i], kLineHeading); ++i) FAdressData.push_back(all[i]);
    if (i < n) {
      FLineData.assign(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
      FLineStart.assign(starts.begin() + static_cast<std::ptrdiff_t>(i), starts.end());
    }
    BuildIndex();
  }
  FMapFileIsLoaded = true;
}

void TQZMapFile::BuildIndex() {
  using namespace mapfile;
  FSegmentReach.clear();
  FSegmentUnit.clear();
  FSegmentUnits.clear();
  std::uint32_t reach = 0;
  int lastUnit = -1;
  for (std::string_view line : FSegmentData) {
    std::uint32_t start, length;
    if (line.empty() || !HexField(Field(line, 7, 8), start) || !HexField(Field(line, 16, 8), length)) continue;
    reach = FSegmentReach.empty() ? start : std::max(reach, start);
    String unit;
    if (SegmentUnit(line, unit)) {
      FSegmentUnits.push_back(std::move(unit));
      lastUnit = static_cast<int>(FSegmentUnits.size()) - 1;
    }
    FSegmentReach.push_back(reach);
    FSegmentUnit.push_back(lastUnit);
  }

  FPublicReach.clear();
  FPublicOffset.clear();
  FPublicLine.clear();
  for (std::size_t i = 0; i < FAdressData.size(); ++i) {
    std::uint32_t off;
    if (FAdressData[i].empty() || !HexField(Field(FAdressData[i], 7, 8), off)) continue;
    reach = FPublicReach.empty() ? off : std::max(reach, off);
    FPublicReach.push_back(reach);
    FPublicOffset.push_back(off);
    FPublicLine.push_back(static_cast<int>(i));
  }

  const std::size_t n = FLineData.size();
  FLineEntries.assign(n, LineEntries{});
  FNextHeading.assign(n + 1, static_cast<int>(n));
  FRegionOf.assign(n, 0);
  FRegions.clear();
  FWordyLines.clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view line = FLineData[i];
    if (!OnlyEntryCharacters(line)) FWordyLines.push_back(static_cast<int>(i));
    LineEntries& e = FLineEntries[i];
    int k = 0;
    bool offsetOk = false;
    for (; k < 4 && !line.empty(); ++k) {
      const std::size_t at = 20 * static_cast<std::size_t>(k);
      offsetOk = HexField(Field(line, at + 13, 8), e.off[k]);
      if (!offsetOk || !LineNumberField(Field(line, at + 1, 6), e.line[k])) break;
    }
    e.assignable = static_cast<std::uint8_t>(k);
    e.offset0 = k > 0 || offsetOk;
    // A walk of this line stops at the first entry at or above the target
    // among those it can reach: the assignable ones and the one after them
    // when its offset converts.
    const int reachable = k + (k < 4 && offsetOk ? 1 : 0);
    e.reach = 0;
    for (int j = 0; j < reachable; ++j) e.reach = std::max(e.reach, e.off[j]);
  }
  // Regions between headings, built from the end so that each keeps the
  // lines whose first offset lies below those of all later lines.
  int next = static_cast<int>(n);
  for (std::size_t r = n; r-- > 0;) {
    if (Contains(FLineData[r], kLineHeading)) next = static_cast<int>(r);
    FNextHeading[r] = next;
  }
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = static_cast<std::size_t>(FNextHeading[i]);
    if (end == i) {
      FRegionOf[i] = -1;
      ++i;
      continue;
    }
    LineRegion region;
    for (std::size_t j = end; j-- > i;) {
      const LineEntries& e = FLineEntries[j];
      if (region.lastWithOffset < 0 && e.offset0) region.lastWithOffset = static_cast<int>(j);
      if (e.assignable > 0 && (region.lows.empty() || e.off[0] < region.lowOffsets.back())) {
        region.lows.push_back(static_cast<int>(j));
        region.lowOffsets.push_back(e.off[0]);
      }
    }
    std::reverse(region.lows.begin(), region.lows.end());
    std::reverse(region.lowOffsets.begin(), region.lowOffsets.end());
    const int id = static_cast<int>(FRegions.size());
    FRegions.push_back(std::move(region));
    for (std::size_t j = i; j < end; ++j) FRegionOf[j] = id;
    i = end;
  }
}

void TQZMapFile::LoadExceptionData(const void* Address) {
  FExceptAddress = 0;
  FExceptLineNumber = 0;
  FExceptMethodName.clear();
  FExceptUnitName.clear();
  FExceptionAnalyzed = false;
  if (!FMapFileIsLoaded) LoadMapFile();
  if (!Address) Address = ExceptAddr();
  if (!Address) return;
  FExceptAddress = reinterpret_cast<std::uintptr_t>(Address) - FMapFileBase;
  const std::uint64_t target = FExceptAddress;
  ResolveUnit(target);
  ResolveMethod(target);
  ResolveLine(target);
  FExceptionAnalyzed = true;
}

void TQZMapFile::ResolveUnit(std::uint64_t target) {
  // The walk stops at the first start above the target: the first place where
  // the running maximum of the starts exceeds it.
  auto stop = std::upper_bound(FSegmentReach.begin(), FSegmentReach.end(), target,
                               [](std::uint64_t t, std::uint32_t r) { return t < r; });
  if (stop == FSegmentReach.begin()) return;
  int unit = FSegmentUnit[static_cast<std::size_t>(stop - FSegmentReach.begin()) - 1];
  if (unit >= 0) FExceptUnitName = FSegmentUnits[static_cast<std::size_t>(unit)];
}

void TQZMapFile::ResolveMethod(std::uint64_t target) {
  auto hit = std::lower_bound(FPublicReach.begin(), FPublicReach.end(), target,
                              [](std::uint32_t r, std::uint64_t t) { return r < t; });
  if (hit == FPublicReach.end()) return;
  const std::size_t v = static_cast<std::size_t>(hit - FPublicReach.begin());
  const int line = FPublicLine[v];
  if (FPublicOffset[v] == target)
    FExceptMethodName = mapfile::PublicName(FAdressData[static_cast<std::size_t>(line)]);
  else if (line > 0)
    FExceptMethodName = mapfile::PublicName(FAdressData[static_cast<std::size_t>(line) - 1]);
}

int TQZMapFile::FirstLineContaining(const String& unitName) {
  if (unitName.empty() || FLineData.empty()) return -1;
  auto [it, fresh] = FUnitBlock.try_emplace(unitName, -1);
  if (!fresh) return it->second;
  if (!OnlyEntryCharacters(unitName)) {
    for (int i : FWordyLines)
      if (FLineData[static_cast<std::size_t>(i)].find(unitName) != std::string_view::npos) return it->second = i;
    return it->second;
  }
  // A unit name holds no line break, so a match in the text lies in one line.
  const std::size_t from = FLineStart.front();
  const std::string_view section = std::string_view(FText).substr(from);
  const std::size_t at = section.find(unitName);
  if (at != std::string_view::npos) {
    auto line = std::upper_bound(FLineStart.begin(), FLineStart.end(), from + at);
    it->second = static_cast<int>(line - FLineStart.begin()) - 1;
  }
  return it->second;
}

void TQZMapFile::ResolveLine(std::uint64_t target) {
  const int heading = FirstLineContaining(FExceptUnitName);
  if (heading < 0) return;
  const std::size_t s = static_cast<std::size_t>(heading) + 2;
  if (s >= FLineData.size() || FNextHeading[s] == static_cast<int>(s)) return;
  const LineRegion& region = FRegions[static_cast<std::size_t>(FRegionOf[s])];
  // The walk ends on the region's last line whose first offset converts; the
  // line number counts only when that line's walk stopped at or above the target.
  const int last = region.lastWithOffset;
  if (last < static_cast<int>(s) || FLineEntries[static_cast<std::size_t>(last)].reach < target) return;
  // The number kept is that of the last line, from the block's start on,
  // whose first entry lies at or below the target.
  auto low = std::upper_bound(region.lowOffsets.begin(), region.lowOffsets.end(), target,
                              [](std::uint64_t t, std::uint32_t o) { return t < o; });
  if (low == region.lowOffsets.begin()) return;
  const int idx = region.lows[static_cast<std::size_t>(low - region.lowOffsets.begin()) - 1];
  if (idx < static_cast<int>(s)) return;
  const LineEntries& e = FLineEntries[static_cast<std::size_t>(idx)];
  // In that line: the last entry reached, all before it lying below the target.
  int k = 0;
  while (k + 1 < e.assignable && e.off[k] < target && e.off[k + 1] <= target) ++k;
  FExceptLineNumber = e.line[k];
}

void TQZMapFile::LoadUnitNames(TStrings* List) {
  if (!List) return;
  List->Clear();
  if (!FMapFileIsLoaded) LoadMapFile();
  String unit;
  for (std::string_view line : FSegmentData)
    if (!line.empty() && mapfile::SegmentUnit(line, unit)) List->Add(unit);
}

}  // namespace vozez
