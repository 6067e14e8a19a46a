// The indexes of the map file reader: one per question it answers (which
// unit, which procedure, which source line), each built once from the lines
// of its section of the map and asked by binary search.
//
// Every answer equals that of walking the section's raw lines from the top
// for the same offset, quirks included (the order of the lines matters,
// sorted or not, and malformed lines are passed over exactly as such a walk
// passes over them).
//
// An index refers to the lines it was built from (views into the reader's
// text); it is rebuilt whenever they change. One thread at a time, as the
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/System.h"

namespace vozez {

/// The map's field conversions, for tools and tests.
namespace mapfile {
/// `$` followed by the field, as an integer: 1 to 8 hexadecimal digits and
/// nothing else; false when the text does not convert.
bool HexField(std::string_view field, std::uint32_t& value);
/// A source line number: blanks trimmed, then an optional sign and decimal
/// digits or `$`/`0x` hexadecimal, within 32 bits; false otherwise.
bool LineNumberField(std::string_view field, std::int32_t& value);
/// The 1-based substring of `count` characters at `index`, clipped.
std::string_view Field(std::string_view line, std::size_t index, std::size_t count);
/// The module name of a segment line: the text after "M=" up to the
/// character before "ACBP=", trimmed; false when either token is missing.
bool SegmentUnit(std::string_view line, String& unit);
/// The name of a publics line: position 22 to the end, trimmed.
String PublicName(std::string_view line);
}  // namespace mapfile

namespace mapindex {

/// Which unit (module) a segment walk names for an offset: the name of the
/// last segment line with a module name among the lines before the first
/// whose start lies above the offset.
class UnitIndex {
 public:
  void Build(const std::vector<std::string_view>& segmentLines);
  /// The unit, or null when the walk names none.
  const String* Find(std::uint64_t offset) const;

 private:
  // Segment lines whose start and length convert, in file order.
  std::vector<std::uint32_t> reach_;  // running maximum of their starts
  std::vector<int> unit_;             // index into units_ of the last named one, or -1
  std::vector<String> units_;
};

/// Which procedure a publics walk names for an offset: the line of the first
/// public at or above it when it lies exactly there, otherwise the line
/// before that one.
class ProcedureIndex {
 public:
  void Build(const std::vector<std::string_view>& publicLines);
  /// The index of the publics line whose name is the answer, or -1.
  int Find(std::uint64_t offset) const;

 private:
  // Publics lines whose offset converts, in file order.
  std::vector<std::uint32_t> reach_;   // running maximum of their offsets
  std::vector<std::uint32_t> offset_;
  std::vector<int> line_;              // index into the publics lines
};

/// Which source line a line-number walk names for an offset within a unit's
/// block, the block being found by the unit's name among the headings.
class LineIndex {
 public:
  /// `lines` are the line-number section's lines, `starts` their offsets in
  /// `text`, the whole map text the lines are views of.
  void Build(const std::vector<std::string_view>& lines, const std::vector<std::size_t>& starts,
             std::string_view text);
  /// The source line number for `offset` in the block of `unit`, or 0. The
  /// first lookup in a unit finds its block by name; later ones reuse it.
  int Find(const String& unit, std::uint64_t offset);

 private:
  // Parsed entries of one line.
  struct Entries {
    std::uint32_t off[4];
    std::int32_t line[4];
    std::uint8_t assignable;  // leading entries whose offset and line convert
    bool offset0;             // the first entry's offset converts
    std::uint32_t reach;      // highest offset at which a walk of this line can stop
  };
  // A stretch of lines between two headings.
  struct Region {
    int lastWithOffset = -1;  // last line whose first offset converts
    std::vector<int> lows;    // lines whose first offset is below all later ones'
    std::vector<std::uint32_t> lowOffsets;
  };
  int FirstLineContaining(const String& unit);

  std::vector<std::string_view> lines_;
  std::vector<std::size_t> starts_;  // offset of each line in text_
  std::string_view text_;
  std::vector<Entries> entries_;
  std::vector<int> nextHeading_;     // per line: first heading at or after it
  std::vector<int> regionOf_;        // per line: its region
  std::vector<Region> regions_;
  // Lines with a character that entry lines never hold (headings, mostly): a
  // name with such a character can only be in these.
  std::vector<int> wordyLines_;
  // First line containing a unit name (-1: none), found on the first lookup.
  std::unordered_map<String, int> unitBlock_;
};

}  // namespace mapindex
}  // namespace vozez
