/*
 * Loads a text map file into three sections of line views over one kept copy of its text, builds
 * the unit, procedure and line indexes from them, and answers address lookups through those
 * indexes. LoadExceptionData and LoadUnitNames load the map first whenever no load has happened
 * for the current name. The mapfile helpers convert the fixed-column fields of map lines for those
 * indexes.
 */
#include "exceptionlog/QZMapFile.h"

#include <algorithm>

#include "platform/Files.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(EMapFileException, Exception)
VOZEZ_IMPLEMENT_CLASS(TQZMapFile, TObject)

namespace mapfile {
namespace {
// Every byte up to and including the space counts as blank, control characters included.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
// Matches UTF-8 continuation bytes, whose top two bits are 10.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

bool HexField(std::string_view field, std::uint32_t& value) {
  // More than 8 digits cannot fit in 32 bits, so such fields are refused, as are empty ones.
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
  // Magnitudes wider than 32 bits are refused before either branch runs.
  if (!ParseIntegerText(TrimView(field), t) || t.Magnitude > 0xFFFFFFFFull) return false;
  // Hexadecimal text gives the 32-bit pattern; decimal must fit the range.
  std::int64_t r;
  if (t.Hex) {
    // Hexadecimal FFFFFFFF becomes -1 through the 32-bit pattern; a minus sign then negates that
    // value.
    r = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.Magnitude));
  } else {
    // A negative decimal may reach 2147483648, which negates to INT32_MIN. Because r is 64-bit,
    // the negation cannot overflow before the cast.
    if (t.Magnitude > (t.Negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    r = static_cast<std::int64_t>(t.Magnitude);
  }
  value = static_cast<std::int32_t>(t.Negative ? -r : r);
  return true;
}

std::string_view Field(std::string_view line, std::size_t index, std::size_t count) {
  // Index 0 or past the end gives an empty view; substr clips count, so Field("ABC", 2, 8) is
  // "BC".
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
  // If "ACBP=" lies before or right after "M=", the unit stays empty but true is still returned.
  if (a >= from + 1) unit = String(TrimView(line.substr(from, a - 1 - from)));
  return true;
}

String PublicName(std::string_view line) {
  // Names start at column 22 (1-based).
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
  // The handle is closed before the error check, so throwing does not leave it open.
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
  FPublicData.clear();
  FLineData.clear();
  FLineStart.clear();
  // Rebuilding over the now-empty sections means a missing file, or a read that throws, leaves no
  // index viewing the discarded text.
  BuildIndex();
  if (!FMapFileName.empty() && FileExists(FMapFileName)) {
    String text = ReadWholeFile(FMapFileName);
    // Skips a UTF-8 byte order mark at the very start of the text.
    std::size_t skip = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    FText = std::move(text);
    // Splitting runs on FText after the move, so the views point into the kept text rather than
    // the moved-from local.
    const std::vector<std::string_view> all = SplitLines(std::string_view(FText).substr(skip));
    std::vector<std::size_t> starts;
    starts.reserve(all.size());
    // Each line's offset in FText lets the line index map a whole-text search hit back to its
    // line.
    for (std::string_view line : all) starts.push_back(static_cast<std::size_t>(line.data() - FText.data()));
    const std::size_t n = all.size();
    std::size_t i = 0;
    while (i < n && !Contains(all[i], kSegmentHeading)) ++i;
    // Skips the segment heading and the line after it. With no heading, i is already n and no
    // segment lines are taken.
    for (i += 2; i < n && !ContainsAny(all[i], kByName); ++i) FSegmentData.push_back(all[i]);
    while (i < n && !ContainsAny(all[i], kByValue)) ++i;
    // Skips three lines after the by-value heading. The line-number section then runs from the
    // first "Line numbers for" line to the end of the file.
    for (i += 3; i < n && !Contains(all[i], kLineHeading); ++i) FPublicData.push_back(all[i]);
    if (i < n) {
      FLineData.assign(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
      FLineStart.assign(starts.begin() + static_cast<std::ptrdiff_t>(i), starts.end());
    }
    BuildIndex();
  }
  // This flag is set even for a missing file, so later lookups do not retry. A throw from
  // ReadWholeFile skips it, so the next call reads the file again.
  FMapFileIsLoaded = true;
}

void TQZMapFile::BuildIndex() {
  FUnits.Build(FSegmentData);
  FProcedures.Build(FPublicData);
  FLines.Build(FLineData, FLineStart, FText);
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
  // Unsigned subtraction wraps when the address lies below the base.
  FExceptAddress = reinterpret_cast<std::uintptr_t>(Address) - FMapFileBase;
  const std::uint64_t target = FExceptAddress;
  if (const String* unit = FUnits.Find(target)) FExceptUnitName = *unit;
  if (const int line = FProcedures.Find(target); line >= 0)
    FExceptMethodName = mapfile::PublicName(FPublicData[static_cast<std::size_t>(line)]);
  // The line lookup searches the block of the unit found above; an empty unit name gives 0.
  FExceptLineNumber = FLines.Find(FExceptUnitName, target);
  FExceptionAnalyzed = true;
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
