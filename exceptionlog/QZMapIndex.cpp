#include "exceptionlog/QZMapIndex.h"

#include <algorithm>

namespace vozez::mapindex {

namespace {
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
}  // namespace

// ---------------------------------------------------------------------------
// Units

void UnitIndex::Build(const std::vector<std::string_view>& segmentLines) {
  using namespace mapfile;
  reach_.clear();
  unit_.clear();
  units_.clear();
  std::uint32_t reach = 0;
  int lastUnit = -1;
  for (std::string_view line : segmentLines) {
    std::uint32_t start, length;
    if (line.empty() || !HexField(Field(line, 7, 8), start) || !HexField(Field(line, 16, 8), length)) continue;
    reach = reach_.empty() ? start : std::max(reach, start);
    String unit;
    if (SegmentUnit(line, unit)) {
      units_.push_back(std::move(unit));
      lastUnit = static_cast<int>(units_.size()) - 1;
    }
    reach_.push_back(reach);
    unit_.push_back(lastUnit);
  }
}

const String* UnitIndex::Find(std::uint64_t offset) const {
  // The walk stops at the first start above the offset: the first place where
  // the running maximum of the starts exceeds it.
  auto stop = std::upper_bound(reach_.begin(), reach_.end(), offset,
                               [](std::uint64_t t, std::uint32_t r) { return t < r; });
  if (stop == reach_.begin()) return nullptr;
  const int unit = unit_[static_cast<std::size_t>(stop - reach_.begin()) - 1];
  return unit >= 0 ? &units_[static_cast<std::size_t>(unit)] : nullptr;
}

// ---------------------------------------------------------------------------
// Procedures

void ProcedureIndex::Build(const std::vector<std::string_view>& publicLines) {
  reach_.clear();
  offset_.clear();
  line_.clear();
  std::uint32_t reach = 0;
  for (std::size_t i = 0; i < publicLines.size(); ++i) {
    std::uint32_t off;
    if (publicLines[i].empty() || !mapfile::HexField(mapfile::Field(publicLines[i], 7, 8), off)) continue;
    reach = reach_.empty() ? off : std::max(reach, off);
    reach_.push_back(reach);
    offset_.push_back(off);
    line_.push_back(static_cast<int>(i));
  }
}

int ProcedureIndex::Find(std::uint64_t offset) const {
  auto hit = std::lower_bound(reach_.begin(), reach_.end(), offset,
                              [](std::uint32_t r, std::uint64_t t) { return r < t; });
  if (hit == reach_.end()) return -1;
  const std::size_t v = static_cast<std::size_t>(hit - reach_.begin());
  if (offset_[v] == offset) return line_[v];
  return line_[v] > 0 ? line_[v] - 1 : -1;
}

// ---------------------------------------------------------------------------
// Source lines

void LineIndex::Build(const std::vector<std::string_view>& lines, const std::vector<std::size_t>& starts,
                      std::string_view text) {
  using namespace mapfile;
  lines_ = lines;
  starts_ = starts;
  text_ = text;
  unitBlock_.clear();
  const std::size_t n = lines_.size();
  entries_.assign(n, Entries{});
  nextHeading_.assign(n + 1, static_cast<int>(n));
  regionOf_.assign(n, 0);
  regions_.clear();
  wordyLines_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view line = lines_[i];
    if (!OnlyEntryCharacters(line)) wordyLines_.push_back(static_cast<int>(i));
    Entries& e = entries_[i];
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
    if (lines_[r].find(kLineHeading) != std::string_view::npos) next = static_cast<int>(r);
    nextHeading_[r] = next;
  }
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = static_cast<std::size_t>(nextHeading_[i]);
    if (end == i) {
      regionOf_[i] = -1;
      ++i;
      continue;
    }
    Region region;
    for (std::size_t j = end; j-- > i;) {
      const Entries& e = entries_[j];
      if (region.lastWithOffset < 0 && e.offset0) region.lastWithOffset = static_cast<int>(j);
      if (e.assignable > 0 && (region.lows.empty() || e.off[0] < region.lowOffsets.back())) {
        region.lows.push_back(static_cast<int>(j));
        region.lowOffsets.push_back(e.off[0]);
      }
    }
    std::reverse(region.lows.begin(), region.lows.end());
    std::reverse(region.lowOffsets.begin(), region.lowOffsets.end());
    const int id = static_cast<int>(regions_.size());
    regions_.push_back(std::move(region));
    for (std::size_t j = i; j < end; ++j) regionOf_[j] = id;
    i = end;
  }
}

int LineIndex::FirstLineContaining(const String& unit) {
  if (unit.empty() || lines_.empty()) return -1;
  auto [it, fresh] = unitBlock_.try_emplace(unit, -1);
  if (!fresh) return it->second;
  if (!OnlyEntryCharacters(unit)) {
    for (int i : wordyLines_)
      if (lines_[static_cast<std::size_t>(i)].find(unit) != std::string_view::npos) return it->second = i;
    return it->second;
  }
  // A unit name holds no line break, so a match in the text lies in one line.
  const std::size_t from = starts_.front();
  const std::size_t at = text_.substr(from).find(unit);
  if (at != std::string_view::npos) {
    auto line = std::upper_bound(starts_.begin(), starts_.end(), from + at);
    it->second = static_cast<int>(line - starts_.begin()) - 1;
  }
  return it->second;
}

int LineIndex::Find(const String& unit, std::uint64_t offset) {
  const int heading = FirstLineContaining(unit);
  if (heading < 0) return 0;
  const std::size_t s = static_cast<std::size_t>(heading) + 2;
  if (s >= lines_.size() || nextHeading_[s] == static_cast<int>(s)) return 0;
  const Region& region = regions_[static_cast<std::size_t>(regionOf_[s])];
  // The walk ends on the region's last line whose first offset converts; the
  // line number counts only when that line's walk stopped at or above the offset.
  const int last = region.lastWithOffset;
  if (last < static_cast<int>(s) || entries_[static_cast<std::size_t>(last)].reach < offset) return 0;
  // The number kept is that of the last line, from the block's start on,
  // whose first entry lies at or below the offset.
  auto low = std::upper_bound(region.lowOffsets.begin(), region.lowOffsets.end(), offset,
                              [](std::uint64_t t, std::uint32_t o) { return t < o; });
  if (low == region.lowOffsets.begin()) return 0;
  const int idx = region.lows[static_cast<std::size_t>(low - region.lowOffsets.begin()) - 1];
  if (idx < static_cast<int>(s)) return 0;
  const Entries& e = entries_[static_cast<std::size_t>(idx)];
  // In that line: the last entry reached, all before it lying below the offset.
  int k = 0;
  while (k + 1 < e.assignable && e.off[k] < offset && e.off[k + 1] <= offset) ++k;
  return e.line[k];
}

}  // namespace vozez::mapindex
