/*
 * Checks the map file reader against a small handwritten map and against random ones. Each fixture
 * test writes the map to a per-process temp file, points a TQZMapFile at it with base 0x10000,
 * looks up base plus an offset and reads back the unit, method and line results. Other tests cover
 * the field conversion helpers, when the file is read or read again, read errors injected through
 * the syscall table, and the three heading spellings. The last test compares every lookup with
 * PlainMap's slow line walks over the same file.
 */
#include "exceptionlog/QZMapFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/Syscall.h"
#include "tests/exceptionlog/MapFileWalks.h"

namespace vozez {
namespace {

namespace fs = std::filesystem;

// Temp files go under the test binary directory with the process id in front, so parallel runs of
// this binary keep their files apart.
std::string TempPath(const std::string& name) {
  fs::path dir = fs::path(VOZEZ_TEST_BINARY_DIR) / "mapfile-tmp";
  fs::create_directories(dir);
  return (dir / (std::to_string(::getpid()) + "-" + name)).string();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Hex8(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
// Start and length sit where the reader's Field(l, 7, 8) and Field(l, 16, 8) read them.
std::string Segment(std::uint32_t start, std::uint32_t length, const std::string& unit) {
  return " 0001:" + Hex8(start) + " " + Hex8(length) + " C=CODE     S=.text    G=(none)   M=" + unit +
         " ACBP=A9";
}
std::string Public(std::uint32_t off, const std::string& name) { return " 0001:" + Hex8(off) + "       " + name; }
// Each entry is 20 characters: a six-wide line number, " 0001:" and eight hex digits. Entries can
// therefore be concatenated at the stride the line walk reads.
std::string Entry(int line, std::uint32_t off) {
  char b[32];
  std::snprintf(b, sizeof b, "%6d 0001:%08X", line, off);
  return b;
}

struct Headings {
  std::string byName = "  Address         Publics by Name";
  std::string byValue = "  Address         Publics by Value";
};

// A small map whose lines are chosen for the cases below: a segment out of
// order (Delta), a unit name that is a prefix of another (Alpha, AlphaBeta),
// a malformed publics line, an entry line with three entries.
std::string FixtureMap(const Headings& h = {}) {
  std::vector<std::string> l = {
      " Start         Length     Name                   Class",
      " 0001:00000000 00000500H .text                   CODE",
      "",
      "Detailed map of segments",
      "",
      Segment(0x000, 0x100, "AlphaBeta"),
      " 0001:00000000 0000ZZZZ C=CODE     S=.text    G=(none)   M=Bogus ACBP=A9",
      Segment(0x100, 0x200, "Alpha"),
      "",
      Segment(0x300, 0x100, "Gamma"),
      Segment(0x400, 0x100, "Epsilon"),
      Segment(0x200, 0x100, "Delta"),
      "",
      "",
      h.byName,
      "",
      " 0001:00000008       AlphaBeta.Init",
      "",
      h.byValue,
      "",
      "",
      Public(0x008, "AlphaBeta.Init"),
      Public(0x040, "AlphaBeta.Run"),
      Public(0x100, "Alpha.Main"),
      "",
      Public(0x180, "Alpha.Helper"),
      " 0001:XXXXXXXX       Broken.Name",
      Public(0x300, "Gamma.Go"),
      Public(0x400, "Epsilon.Run"),
      "",
      "Line numbers for AlphaBeta(AlphaBeta.cpp) segment .text",
      "",
      Entry(10, 0x000) + Entry(11, 0x010) + Entry(12, 0x040) + Entry(14, 0x060),
      Entry(20, 0x080),
      Entry(99, 0x400),
      "",
      "Line numbers for Alpha(Alpha.cpp) segment .text",
      "",
      Entry(5, 0x100) + Entry(6, 0x120) + Entry(9, 0x180),
      "",
      "Line numbers for Gamma(Gamma.cpp) segment .text",
      "",
      Entry(30, 0x300) + Entry(31, 0x310) + Entry(32, 0x318),
      Entry(33, 0x330),
      "",
      "Line numbers for Delta(Delta.cpp) segment .text",
      "",
      Entry(40, 0x200),
  };
  std::string text;
  // Lines end in CRLF, yet the lookups below expect names without a trailing carriage return.
  for (const auto& s : l) text += s + "\r\n";
  return text;
}

// By the tables, HexField takes one to eight hex digits of either case with no sign, prefix or
// blanks. LineNumberField trims blanks and allows a sign and "$" or "0x" hex; it rejects
// 2147483648 but lets "$FFFFFFFF" wrap to -1.
TEST(QZMapFileFields, Conversions) {
  struct HexCase {
    const char* text;
    bool ok;
    std::uint32_t value;
  } hex[] = {{"00000000", true, 0},      {"0000abCD", true, 0xABCD}, {"FFFFFFFF", true, 0xFFFFFFFF},
             {"12", true, 0x12},         {"", false, 0},             {" 0000012", false, 0},
             {"0000012 ", false, 0},     {"-0000012", false, 0},     {"0x000012", false, 0},
             {"123456789", false, 0},    {"0000G000", false, 0}};
  for (const auto& c : hex) {
    SCOPED_TRACE(c.text);
    // Preset to 7; the value is only checked when the call succeeds.
    std::uint32_t v = 7;
    EXPECT_EQ(mapfile::HexField(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  struct LineCase {
    const char* text;
    bool ok;
    std::int32_t value;
  } lines[] = {{"    12", true, 12},   {"12    ", true, 12},  {"  -345", true, -345}, {"  +7", true, 7},
               {"  $1F", true, 31},    {"0x10", true, 16},    {"", false, 0},       {"      ", false, 0},
               {" 1 2", false, 0},     {"-", false, 0},       {"$", false, 0},      {"12a", false, 0},
               {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1}};
  for (const auto& c : lines) {
    SCOPED_TRACE(c.text);
    std::int32_t v = 7;
    EXPECT_EQ(mapfile::LineNumberField(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  String unit;
  // The unit is the trimmed text between "M=" and "ACBP=". It comes back empty when ACBP= comes
  // first, and the call fails when there is no ACBP=.
  EXPECT_TRUE(mapfile::SegmentUnit("xx M=  Foo.Bar  ACBP=A9", unit));
  EXPECT_EQ(unit, "Foo.Bar");
  EXPECT_TRUE(mapfile::SegmentUnit("ACBP=A9 M=Foo", unit));
  EXPECT_EQ(unit, "");
  EXPECT_FALSE(mapfile::SegmentUnit("M=Foo", unit));
  // The name is the trimmed rest after the address field, empty when nothing follows.
  EXPECT_EQ(mapfile::PublicName(" 0001:00000010       Foo::Bar(int) "), "Foo::Bar(int)");
  EXPECT_EQ(mapfile::PublicName(" 0001:00000010"), "");
}

class QZMapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test writes its own file, named after the test.
    path_ = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".map"));
    WriteFile(path_, FixtureMap());
    map_.SetMapFileName(path_);
    map_.SetMapFileBase(kBase);
  }
  void TearDown() override { fs::remove(path_); }
  void Lookup(std::uint64_t offset) {
    // The base is added back so each case can be given as an offset from it.
    map_.LoadExceptionData(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(kBase + offset)));
  }

  static constexpr std::uintptr_t kBase = 0x10000;
  std::string path_;
  TQZMapFile map_;
};

// Trace for 0x250: the unit walk stops at Gamma (0x300), so Delta (0x200) is never reached and the
// unit is Alpha. The first public at or above it is Gamma.Go, whose predecessor is the malformed
// Broken.Name line. Alpha's line search first meets the AlphaBeta block, whose entry 20 at 0x080
// is the last below 0x250.
TEST_F(QZMapFileTest, ResolvesTheEdgeCases) {
  struct Case {
    const char* what;
    std::uint32_t offset;
    const char* unit;
    const char* method;
    int line;
  } cases[] = {
      {"offset equal to a public's and an entry's", 0x040, "AlphaBeta", "AlphaBeta.Run", 12},
      {"between two publics and two entries", 0x050, "AlphaBeta", "AlphaBeta.Run", 12},
      {"below the first public", 0x004, "AlphaBeta", "", 10},
      {"above every public; last segment lies below", 0x420, "Delta", "", 0},
      {"segment above the target stops the unit walk; the line before a hit is taken even when malformed",
       0x250, "Alpha", "Broken.Name", 20},
      {"prefix unit name finds the other unit's block", 0x100, "Alpha", "Alpha.Main", 20},
      {"the line before a hit is blank", 0x150, "Alpha", "", 20},
      {"entry line with three entries", 0x31C, "Gamma", "Gamma.Go", 32},
      {"equal to the entry after a short line", 0x330, "Gamma", "Gamma.Go", 33},
      {"behind the last entry of the block", 0x340, "Gamma", "Gamma.Go", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lookup(c.offset);
    EXPECT_TRUE(map_.ExceptionAnalyzed());
    // ExceptAddress reports the offset from the base, not the raw address.
    EXPECT_EQ(map_.ExceptAddress(), c.offset);
    EXPECT_EQ(map_.ExceptUnitName(), c.unit);
    EXPECT_EQ(map_.ExceptMethodName(), c.method);
    EXPECT_EQ(map_.ExceptLineNumber(), c.line);
  }
}

// Subtracting the base wraps the offset to 2^64 - 16, above every segment start and public, so
// only the unit is found.
TEST_F(QZMapFileTest, AddressBelowTheBaseWrapsToAHugeOffset) {
  map_.LoadExceptionData(reinterpret_cast<const void*>(kBase - 0x10));
  EXPECT_EQ(map_.ExceptAddress(), static_cast<std::uintptr_t>(0) - 0x10);
  EXPECT_EQ(map_.ExceptUnitName(), "Delta");  // every start lies below it
  EXPECT_EQ(map_.ExceptMethodName(), "");
  EXPECT_EQ(map_.ExceptLineNumber(), 0);
  EXPECT_TRUE(map_.ExceptionAnalyzed());
}

// Offsets keep their full width: 0x100000040 does not match the public at 0x40 and lies above
// every public.
TEST_F(QZMapFileTest, AddressesAboveFourGigabytesKeepTheirHighBits) {
  map_.SetMapFileBase(static_cast<std::uintptr_t>(0x7F0000000000ull));
  map_.LoadExceptionData(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x7F0000000040ull)));
  EXPECT_EQ(map_.ExceptAddress(), 0x40u);
  EXPECT_EQ(map_.ExceptMethodName(), "AlphaBeta.Run");
  // An address 4 GiB further on is not the same offset.
  map_.LoadExceptionData(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x7F0100000040ull)));
  EXPECT_EQ(map_.ExceptMethodName(), "");
}

// Passing null clears the earlier results and the analysed flag.
TEST_F(QZMapFileTest, NullAddressOutsideAHandlerLeavesResultsReset) {
  Lookup(0x040);
  ASSERT_TRUE(map_.ExceptionAnalyzed());
  map_.LoadExceptionData(nullptr);
  EXPECT_FALSE(map_.ExceptionAnalyzed());
  EXPECT_EQ(map_.ExceptAddress(), 0u);
  EXPECT_EQ(map_.ExceptUnitName(), "");
  EXPECT_EQ(map_.ExceptMethodName(), "");
  EXPECT_EQ(map_.ExceptLineNumber(), 0);
}

// Counts opens of map files through the syscall seam.
int g_opens = 0;
int g_failReads = 0;
// Counts only opens of ".map" paths, then forwards to the default table so the open still happens.
int CountingOpen(const char* path, int flags, mode_t mode) {
  if (std::string(path).ends_with(".map")) ++g_opens;
  return platform::sys::defaults().open(path, flags, mode);
}
// Every read fails with EIO.
ssize_t FailingRead(int, void*, size_t) {
  ++g_failReads;
  errno = EIO;
  return -1;
}

TEST_F(QZMapFileTest, ReadsOnceAndAgainAfterTheNameChanges) {
  // The override puts the syscall table back when it leaves scope.
  platform::sys::ScopedOverride restore;
  platform::sys::table().open = &CountingOpen;
  g_opens = 0;
  Lookup(0x040);
  Lookup(0x100);
  // Two lookups and one open: the parsed map is kept between lookups.
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(map_.ExceptMethodName(), "Alpha.Main");
  map_.SetMapFileName(path_);  // the same name: no reload
  Lookup(0x100);
  EXPECT_EQ(g_opens, 1);

  const std::string other = TempPath("other.map");
  // A minimal map with single-blank headings, LF line ends and no line-number section.
  WriteFile(other, "Detailed map of segments\n\n" + Segment(0, 0x1000, "Other") +
                       "\nAddress Publics by Name\nAddress Publics by Value\n\n\n" + Public(0x100, "Other.Proc") +
                       "\n");
  map_.SetMapFileName(other);
  // A new name marks the map unloaded, and the next lookup opens the new file.
  EXPECT_FALSE(map_.MapFileIsLoaded());
  Lookup(0x100);
  EXPECT_EQ(g_opens, 2);
  EXPECT_EQ(map_.ExceptUnitName(), "Other");
  EXPECT_EQ(map_.ExceptMethodName(), "Other.Proc");
  EXPECT_EQ(map_.ExceptLineNumber(), 0);  // no line section
  fs::remove(other);
}

// A missing file counts as a loaded empty map. Even after the file appears, it is read only once
// the name changes away and back.
TEST_F(QZMapFileTest, MissingFileLoadsEmptyAndIsNotLookedForAgain) {
  const std::string missing = TempPath("missing.map");
  fs::remove(missing);
  map_.SetMapFileName(missing);
  Lookup(0x040);
  EXPECT_TRUE(map_.MapFileIsLoaded());
  EXPECT_TRUE(map_.ExceptionAnalyzed());
  EXPECT_EQ(map_.ExceptUnitName(), "");
  EXPECT_EQ(map_.ExceptMethodName(), "");
  WriteFile(missing, FixtureMap());
  Lookup(0x040);
  EXPECT_EQ(map_.ExceptMethodName(), "");  // still the empty load
  // Setting the same name alone would not reload, so the name is cleared first.
  map_.SetMapFileName("");
  map_.SetMapFileName(missing);
  Lookup(0x040);
  EXPECT_EQ(map_.ExceptMethodName(), "AlphaBeta.Run");
  fs::remove(missing);
}

TEST_F(QZMapFileTest, ReadErrorPropagatesAndTheNextLookupReadsAgain) {
  {
    platform::sys::ScopedOverride restore;
    platform::sys::table().read = &FailingRead;
    // The failed read leaves the map unloaded and EReadError reaches the caller, from
    // LoadUnitNames too.
    EXPECT_THROW(Lookup(0x040), EReadError);
    EXPECT_FALSE(map_.MapFileIsLoaded());
    TStringList units;
    EXPECT_THROW(map_.LoadUnitNames(&units), EReadError);
    EXPECT_EQ(units.Count(), 0);
  }
  // With the table restored, the next lookup reads the file again.
  Lookup(0x040);
  EXPECT_TRUE(map_.MapFileIsLoaded());
  EXPECT_EQ(map_.ExceptMethodName(), "AlphaBeta.Run");
}

TEST_F(QZMapFileTest, ListsUnitNamesOfAllSegmentLines) {
  TStringList units;
  units.Add("stale");
  // The list is cleared first, so "stale" is gone, and names come in file order.
  map_.LoadUnitNames(&units);
  // Every segment line with both tokens, the unconvertible one included.
  EXPECT_EQ(units.ToVector(),
            (std::vector<String>{"AlphaBeta", "Bogus", "Alpha", "Gamma", "Epsilon", "Delta"}));
  map_.LoadUnitNames(nullptr);
}

TEST(QZMapFileHeadings, AllThreeSpellingsAndMissingHeadings) {
  const std::string path = TempPath("headings.map");
  TQZMapFile map;
  // Base 0 makes the raw address 0x050 the offset itself.
  map.SetMapFileBase(0);
  struct Case {
    const char* what;
    Headings h;
  } cases[] = {{"9 blanks", {}},
               {"13 blanks", {"  Address             Publics by Name", "  Address             Publics by Value"}},
               {"1 blank", {"Address Publics by Name", "Address Publics by Value"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, FixtureMap(c.h));
    // Clearing the name before setting it again makes the reader read the rewritten file.
    map.SetMapFileName("");
    map.SetMapFileName(path);
    map.LoadExceptionData(reinterpret_cast<const void*>(0x050));
    EXPECT_EQ(map.ExceptUnitName(), "AlphaBeta");
    EXPECT_EQ(map.ExceptMethodName(), "AlphaBeta.Run");
    EXPECT_EQ(map.ExceptLineNumber(), 12);
  }
  // Without the publics-by-value heading the walk for it runs to the end: no
  // publics and no line numbers, but the segments are still read.
  WriteFile(path, FixtureMap({"  Address         Publics by Name", "no such heading"}));
  map.SetMapFileName("");
  map.SetMapFileName(path);
  map.LoadExceptionData(reinterpret_cast<const void*>(0x050));
  EXPECT_EQ(map.ExceptUnitName(), "AlphaBeta");
  EXPECT_EQ(map.ExceptMethodName(), "");
  EXPECT_EQ(map.ExceptLineNumber(), 0);
  // Without the segment heading nothing is read at all.
  WriteFile(path, "nothing here\n" + Segment(0, 0x100, "X") + "\n");
  map.SetMapFileName("");
  map.SetMapFileName(path);
  map.LoadExceptionData(reinterpret_cast<const void*>(0x050));
  EXPECT_TRUE(map.ExceptionAnalyzed());
  EXPECT_EQ(map.ExceptUnitName(), "");
  fs::remove(path);
}

// ---------------------------------------------------------------------------
// The index against a plain transcription of the walks over the raw lines.

// Random maps with unsorted offsets, malformed and blank lines, headings of
// all spellings and unit names that are prefixes of one another.
struct MapGenerator {
  std::mt19937 rng;
  // Inclusive upper bound for Offset().
  std::uint32_t maxOffset;

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Chance(int percent) { return Pick(100) < percent; }
  std::uint32_t Offset() { return std::uniform_int_distribution<std::uint32_t>(0, maxOffset)(rng); }
  // The names are prefixes of one another, and some of them, like "0001", "1" and "Line", also
  // occur inside entry or heading text.
  std::string Unit() {
    // Some are made of the characters of entry lines only.
    static const char* names[] = {"A", "AB", "ABC", "B", "Bc", "C1", "1", "0001", "Line", "x", "Main"};
    return names[Pick(11)];
  }
  std::string Junk() {
    static const char* junk[] = {"", " ", "garbage", " 0001:", " 0001:0000001", " 0001:$0000010 00000010",
                                 "M=A ACBP=", "  Line numbers", "\t", " 0001:-0000010 00000010 M=AB ACBP=1"};
    return junk[Pick(10)];
  }
  std::string Field8() {
    if (Chance(5)) return "zzzzzzzz";
    // A field with a blank inside, which HexField rejects.
    if (Chance(3)) return "0000 0" + std::to_string(Pick(9));
    return Hex8(Offset());
  }
  std::string EntryText() {
    // About a third of the numbers are zero or negative, down to -49. Some become "x" or get a "$"
    // prefix; all are then left-padded and cut to six characters.
    std::string num = std::to_string(Pick(3) == 0 ? -Pick(50) : Pick(2000));
    if (Chance(5)) num = "x";
    if (Chance(3)) num = "$" + std::to_string(Pick(99));
    if (num.size() < 6) num = std::string(6 - num.size(), ' ') + num;
    return num.substr(0, 6) + " 0001:" + Field8();
  }
  std::string Line() {
    if (Chance(5)) return Junk();
    std::string s;
    int entries = Pick(5);
    for (int k = 0; k < entries; ++k) s += EntryText();
    // Cutting at a random length can split an entry mid-field.
    if (Chance(10) && !s.empty()) s.resize(static_cast<std::size_t>(Pick(static_cast<int>(s.size()))));
    return s;
  }

  // Layout: a prologue, the segment heading, one junk line that PlainMap's i += 2 skips, and the
  // segments. Then the name heading, junk, the value heading and two junk lines skipped by i += 3.
  // Publics follow, then line blocks, about one in ten without the "Line numbers for" header.
  std::string Map() {
    static const std::pair<const char*, const char*> spell[] = {
        {"  Address         Publics by Name", "  Address         Publics by Value"},
        {"  Address             Publics by Name", "  Address             Publics by Value"},
        {"Address Publics by Name", "Address Publics by Value"}};
    const auto& sp = spell[Pick(3)];
    std::string t = "prologue\nDetailed map of segments\n" + Junk() + "\n";
    for (int i = Pick(12); i-- > 0;) {
      if (Chance(8)) {
        t += Junk() + "\n";
        continue;
      }
      std::string line = " 0001:" + Field8() + " " + Field8() + " C=CODE S=.text";
      // One segment in ten has no M=, and one in ten of the rest has no ACBP=, so its unit does
      // not parse.
      if (!Chance(10)) line += " M= " + Unit() + (Chance(10) ? "" : " ACBP=A9");
      t += line + "\n";
    }
    t += std::string(sp.first) + "\n" + Junk() + "\n" + sp.second + "\n" + Junk() + "\n" + Junk() + "\n";
    for (int i = Pick(15); i-- > 0;)
      t += Chance(8) ? Junk() + "\n" : " 0001:" + Field8() + "       P" + std::to_string(Pick(100)) + "\n";
    for (int b = Pick(6); b-- > 0;) {
      t += Chance(90) ? "Line numbers for " + Unit() + "(x.cpp) segment .text\n" : Unit() + "\n";
      for (int i = Pick(6); i-- > 0;) t += Line() + (Chance(5) ? "\r\n" : "\n");
    }
    return t;
  }
};

TEST(QZMapFileIndex, AgreesWithThePlainWalksOnRandomMaps) {
  const std::string path = TempPath("random.map");
  // A fixed seed makes each round's map reproducible, and the trace below prints it in full.
  MapGenerator gen{std::mt19937(20261212), 0};
  TQZMapFile map;
  map.SetMapFileBase(0x1000);
  int analysed = 0, withLine = 0, withMethod = 0;
  for (int round = 0; round < 400; ++round) {
    // In three rounds out of four, offsets stay at or below 0x40, so targets often hit or
    // neighbour real entries. Every fourth round spans the whole 32-bit range.
    gen.maxOffset = round % 4 ? 0x40 : 0xFFFFFFFF;
    const std::string text = gen.Map();
    WriteFile(path, text);
    map.SetMapFileName("");
    map.SetMapFileName(path);
    testing_support::PlainMap plain(path);
    // Edge targets: zero, one, the 32-bit maximum, one above it and the 64-bit maximum.
    std::vector<std::uint64_t> targets = {0, 1, 0xFFFFFFFF, 0x100000000ull, ~0ull};
    for (int i = 0; i < 60; ++i) targets.push_back(gen.Offset());
    // Random offsets moved by -1, 0 or +1. The -1 is added modulo 2^64, so from 0 it gives the
    // 64-bit maximum.
    for (int i = 0; i < 20; ++i) targets.push_back(gen.Offset() + static_cast<std::uint64_t>(gen.Pick(3)) - 1);
    for (std::uint64_t t : targets) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " target " << t << "\n" << text);
      // Adding the base 0x1000 makes t the offset. For t near 2^64 the address wraps, and
      // subtracting the base wraps it back.
      map.LoadExceptionData(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(t + 0x1000)));
      ASSERT_TRUE(map.ExceptionAnalyzed());
      const String unit = plain.Unit(t);
      ASSERT_EQ(map.ExceptUnitName(), unit);
      ASSERT_EQ(map.ExceptMethodName(), plain.Method(t));
      ASSERT_EQ(map.ExceptLineNumber(), plain.Line(unit, t));
      ++analysed;
      withLine += map.ExceptLineNumber() != 0;
      withMethod += !map.ExceptMethodName().empty();
    }
  }
  // The maps must exercise the walks, not only their empty outcomes.
  EXPECT_GT(withLine, analysed / 25);
  EXPECT_GT(withMethod, analysed / 10);
  fs::remove(path);
}

}  // namespace
}  // namespace vozez
