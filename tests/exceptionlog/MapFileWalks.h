// The map file reader's lookups written as plain walks over the raw lines of
// the map, top to bottom, for checking the reader's index against (tests and
// the fuzzer). Slow by design: every lookup rescans the lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exceptionlog/QZMapFile.h"

namespace vozez::testing_support {

struct PlainMap {
  // Cuts the file into its three sections as the reader does.
  std::vector<String> seg, pub, lines;

  explicit PlainMap(const std::string& path) {
    TStringList all;
    all.LoadFromFile(path);
    const int n = all.Count();
    auto has = [&](int i, std::initializer_list<const char*> any) {
      for (const char* s : any)
        if (all[i].find(s) != String::npos) return true;
      return false;
    };
    int i = 0;
    while (i < n && !has(i, {"Detailed map of segments"})) ++i;
    // Skips the heading and the line after it.
    i += 2;
    // Segments run up to the publics-by-name heading in any of its three spellings.
    while (i < n && !has(i, {"Address         Publics by Name", "Address             Publics by Name",
                             "Address Publics by Name"}))
      seg.push_back(all[i++]);
    while (i < n && !has(i, {"Address         Publics by Value", "Address             Publics by Value",
                             "Address Publics by Value"}))
      ++i;
    // Skips the by-value heading and two more lines; publics end at the first line-number block.
    i += 3;
    while (i < n && !has(i, {"Line numbers for"})) pub.push_back(all[i++]);
    while (i < n) lines.push_back(all[i++]);
  }

  // Keeps the unit of the last parsable segment that comes before the first segment, in file
  // order, starting above t. A line whose unit does not parse keeps the previous unit.
  String Unit(std::uint64_t t) const {
    String unit;
    for (const String& l : seg) {
      std::uint32_t start, length;
      if (l.empty() || !mapfile::HexField(mapfile::Field(l, 7, 8), start) ||
          !mapfile::HexField(mapfile::Field(l, 16, 8), length))
        continue;
      if (start > t) break;
      String u;
      if (mapfile::SegmentUnit(l, u)) unit = u;
    }
    return unit;
  }

  // The first public at or above t decides. On an exact match it names itself; otherwise the raw
  // line before it is named, even when that line is blank or malformed.
  String Method(std::uint64_t t) const {
    for (std::size_t i = 0; i < pub.size(); ++i) {
      std::uint32_t off;
      if (pub[i].empty() || !mapfile::HexField(mapfile::Field(pub[i], 7, 8), off)) continue;
      if (off < t) continue;
      if (off == t) return mapfile::PublicName(pub[i]);
      return i == 0 ? String() : mapfile::PublicName(pub[i - 1]);
    }
    return {};
  }

  // Takes the first line containing unit anywhere, so Alpha can match the AlphaBeta block. Up to
  // four 20-character entries per line are read, each line stops at its first malformed or higher
  // entry, and offset and number carry across lines.
  int Line(const String& unit, std::uint64_t t) const {
    if (unit.empty()) return 0;
    std::size_t m = 0;
    while (m < lines.size() && (lines[m].empty() || lines[m].find(unit) == String::npos)) ++m;
    if (m == lines.size()) return 0;
    std::int32_t number = 0;
    std::uint32_t offset = 0;
    for (std::size_t i = m + 2; i < lines.size() && lines[i].find("Line numbers for") == String::npos; ++i) {
      if (lines[i].empty()) continue;
      for (std::size_t k = 0; k < 4; ++k) {
        if (!mapfile::HexField(mapfile::Field(lines[i], 20 * k + 13, 8), offset)) break;
        if (offset > t) break;
        if (!mapfile::LineNumberField(mapfile::Field(lines[i], 20 * k + 1, 6), number)) break;
        if (offset == t) break;
      }
    }
    // Zero when every entry read lay below t.
    return offset >= t ? number : 0;
  }
};

}  // namespace vozez::testing_support
