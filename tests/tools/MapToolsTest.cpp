// vozez-mapgen and vozez-mapinfo on sample programs: every byte of a small
// -O0 program resolves as addr2line says; every instruction of a program with
// code in headers, inlined code and a cold part, built by GCC and clang at
// -O0 and -O2, resolves as the outermost frame of llvm-symbolizer; every unit
// of a large program finds its own line-number block; damaged programs and
// maps are refused with their reason.
#include <elf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(VOZEZ_MAPGEN) && defined(VOZEZ_MAPINFO) && defined(VOZEZ_MAP_SAMPLE)

namespace {

namespace fs = std::filesystem;

// rc is the exit code, or -1 when the command did not exit normally, as when killed by a signal.
struct Result {
  int rc;
  std::string out;
};

// Runs a shell command; stdout, and stderr when asked.
Result Shell(const std::string& cmd, bool withStderr = false) {
  // popen runs the command through /bin/sh, so redirections inside cmd work; stderr is either
  // merged into out or discarded.
  FILE* p = ::popen((cmd + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns a wait status, decoded the same way as for waitpid.
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The newline is dropped from each line; a trailing newline adds no empty line, and an empty text
// gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The address of the first executable PT_LOAD segment (64-bit ELF).
std::uint64_t ElfCodeBase(const std::string& path) {
  // The file is taken to be a 64-bit ELF. Program headers are read from e_phoff in steps of
  // e_phentsize, and the lowest p_vaddr of an executable PT_LOAD is kept; ~0 comes back when there
  // is none. The tests pass this value to vozez-mapinfo as --base.
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  in.read(reinterpret_cast<char*>(&eh), sizeof eh);
  std::uint64_t base = ~0ull;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    in.seekg(static_cast<std::streamoff>(eh.e_phoff + static_cast<std::uint64_t>(i) * eh.e_phentsize));
    in.read(reinterpret_cast<char*>(&ph), sizeof ph);
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && ph.p_vaddr < base) base = ph.p_vaddr;
  }
  return base;
}

// Unlike Lines, keeps empty fields between separators, so llvm-symbolizer's blank lines survive as
// empty strings; a trailing separator adds no field. "a||b|" gives "a", "", "b".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> v;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1) v.push_back(text.substr(from, at - from));
  if (from < text.size()) v.push_back(text.substr(from));
  return v;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lower case without padding: 4096 gives "0x1000".
std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

class MapToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the process id, so concurrent runs of the test binary do not share files.
    dir_ = fs::path(VOZEZ_TEST_BINARY_DIR) / ("maptools-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(MapToolsTest, EveryByteOfTheSampleResolvesAsTheDebugInformationSays) {
  const std::string map = (dir_ / "sample.map").string();
  Result gen = Shell(std::string(VOZEZ_MAPGEN) + " " + VOZEZ_MAP_SAMPLE + " -o " + map, true);
  ASSERT_EQ(gen.rc, 0) << gen.out;
  EXPECT_EQ(gen.out, "");  // no warnings for a program with line information

  // The sample's own functions, with their sizes.
  std::vector<std::uint64_t> addresses;
  // nm -S prints address, size, type and name; only text symbols of the sample's two namespaces
  // and main are kept, which leaves out library code.
  for (const std::string& l : Lines(Shell(std::string("nm -S -C --defined-only ") + VOZEZ_MAP_SAMPLE).out)) {
    unsigned long long addr, size;
    char type;
    char name[256];
    // Lines without a size field do not give four fields and are skipped.
    if (std::sscanf(l.c_str(), "%llx %llx %c %255[^\n]", &addr, &size, &type, name) != 4) continue;
    const std::string fn = name;
    if ((type != 'T' && type != 't') ||
        (fn.rfind("sample::", 0) != 0 && fn.rfind("helper::", 0) != 0 && fn != "main"))
      continue;
    // Every byte of each function is asked, not just its start.
    for (unsigned long long a = addr; a < addr + size; ++a) addresses.push_back(a);
  }
  ASSERT_GT(addresses.size(), 100u);

  std::string list;
  for (std::uint64_t a : addresses) list += " " + Hex(a);
  // With -f, addr2line prints two lines per address: the function, then file:line.
  const auto expected = Lines(Shell(std::string("addr2line -f -C -e ") + VOZEZ_MAP_SAMPLE + list).out);
  const auto actual = Lines(
      Shell(std::string(VOZEZ_MAPINFO) + " " + map + list + " --base " + Hex(ElfCodeBase(VOZEZ_MAP_SAMPLE))).out);
  ASSERT_EQ(expected.size(), 2 * addresses.size());
  ASSERT_EQ(actual.size(), addresses.size());
  int lines = 0;
  std::set<std::string> units;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    SCOPED_TRACE(Hex(addresses[i]));
    std::string fileLine = expected[2 * i + 1];
    fileLine = fileLine.substr(0, fileLine.find(' '));  // drop "(discriminator N)"
    const std::size_t colon = fileLine.rfind(':');
    const std::string line = fileLine.substr(colon + 1);
    // The unit is the source file's name without directory or extension.
    const std::string unit = fs::path(fileLine.substr(0, colon)).stem().string();
    ASSERT_NE(unit.find("MapToolsSample"), std::string::npos) << fileLine;
    EXPECT_EQ(actual[i], expected[2 * i] + " at " + unit + ":" + line);
    units.insert(unit);
    // addr2line gives '?' for an unknown line; such bytes are still compared but not counted here.
    lines += line != "?";
  }
  EXPECT_GT(lines, 100);
  EXPECT_EQ(units, (std::set<std::string>{"MapToolsSample", "HelperMapToolsSample"}));

  // Units are listed once per address range.
  const auto listed = Lines(Shell(std::string(VOZEZ_MAPINFO) + " " + map + " --units").out);
  // Duplicates collapse in the set, so only which names are listed is compared.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), units);
}

TEST_F(MapToolsTest, WithoutDebugInformationSegmentsAndPublicsAreStillWritten) {
  const std::string stripped = (dir_ / "stripped.bin").string();
  // --strip-debug removes the DWARF sections but keeps the symbol table, so publics remain.
  ASSERT_EQ(Shell(std::string("objcopy --strip-debug ") + VOZEZ_MAP_SAMPLE + " " + stripped).rc, 0);
  Result gen = Shell(std::string(VOZEZ_MAPGEN) + " " + stripped, true);
  ASSERT_EQ(gen.rc, 0) << gen.out;
  EXPECT_NE(gen.out.find("line numbers are missing"), std::string::npos) << gen.out;
  // Without -o, the map is named after the program with its extension replaced by .map, in the
  // same directory.
  const std::string map = (dir_ / "stripped.map").string();  // the default output name
  ASSERT_TRUE(fs::exists(map));

  unsigned long long mainAddr = 0;
  for (const std::string& l : Lines(Shell("nm --defined-only " + stripped).out))
    if (l.size() > 7 && l.substr(l.size() - 7) == " T main") mainAddr = std::stoull(l.substr(0, 16), nullptr, 16);
  ASSERT_NE(mainAddr, 0u);
  // mainAddr + 1 lies inside main, not at its first byte; without line information the line shows
  // as '?'.
  const Result info = Shell(std::string(VOZEZ_MAPINFO) + " " + map + " " + Hex(mainAddr + 1) + " --base " +
                          Hex(ElfCodeBase(stripped)));
  EXPECT_EQ(info.out, "main at stripped:?\n");
}

TEST_F(MapToolsTest, RejectsWhatItCannotRead) {
  const std::string text = (dir_ / "text.txt").string();
  std::ofstream(text) << "not an ELF file\n";
  Result gen = Shell(std::string(VOZEZ_MAPGEN) + " " + text, true);
  EXPECT_NE(gen.rc, 0);
  EXPECT_NE(gen.out.find("not an ELF file"), std::string::npos) << gen.out;
  EXPECT_NE(Shell(std::string(VOZEZ_MAPGEN) + " " + (dir_ / "missing").string()).rc, 0);
  // A text file is not a map, and "zz" is not an address.
  EXPECT_NE(Shell(std::string(VOZEZ_MAPINFO) + " " + text + " zz").rc, 0);
  EXPECT_NE(Shell(std::string(VOZEZ_MAPINFO) + " " + (dir_ / "missing.map").string() + " 0x10").rc, 0);
}

// A function name without the suffixes of the compiler's parts and copies
// of it (" (.cold)", " (.constprop.0)", "main.cold").
// A numbered name (".1") is a function of its own.
std::string WithoutCloneSuffixes(std::string name) {
  // Removes trailing " (.xxx)" suffixes whose first character after the dot is a letter,
  // repeatedly: "f (.constprop.0) (.cold)" becomes "f (.constprop.0)" and then "f".
  for (std::size_t at; name.size() > 3 && name.back() == ')' && (at = name.rfind(" (.")) != std::string::npos &&
                       std::isalpha(static_cast<unsigned char>(name[at + 3]));)
    name.resize(at);
  // Then cuts a bare name at its first dot when a letter follows, so "main.cold" gives "main";
  // names with '(', ' ' or ':' are left alone, and "f.1" stays because a digit follows the dot.
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 0 && name.find_first_of("( :") == std::string::npos &&
      std::isalpha(static_cast<unsigned char>(name[dot + 1])))
    name.resize(dot);
  return name;
}

// The unit a source file gives: a compilation unit's source without its
// extension, a header with it.
std::string UnitOf(const std::string& file) {
  // "/src/Shapes.cpp" gives "Shapes"; "/usr/include/c++/bits/stl_vector.h" gives "stl_vector.h".
  const fs::path p(file);
  const std::string ext = p.extension().string();
  return ext == ".cpp" || ext == ".cc" || ext == ".c" ? p.stem().string() : p.filename().string();
}

TEST_F(MapToolsTest, EveryInstructionResolvesAsTheOutermostFrameOfLlvmSymbolizer) {
  // VOZEZ_LLVM_SYMBOLIZER is empty when the build found no llvm-symbolizer.
  if (std::strlen(VOZEZ_LLVM_SYMBOLIZER) == 0) GTEST_SKIP() << "llvm-symbolizer not found (Debian package llvm-14)";
  // VOZEZ_LINE_SAMPLES lists the sample programs separated by '|'.
  const std::vector<std::string> samples = Split(VOZEZ_LINE_SAMPLES, '|');
  ASSERT_GE(samples.size(), 2u);
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    const std::string map = (dir_ / "lines.map").string();
    // --require-lines makes vozez-mapgen fail on a program without line tables instead of writing
    // a map without lines.
    const Result gen = Shell(std::string(VOZEZ_MAPGEN) + " " + sample + " -o " + map + " --require-lines", true);
    ASSERT_EQ(gen.rc, 0) << gen.out;
    EXPECT_EQ(gen.out, "");

    // Every instruction of the code section.
    std::string list;
    std::vector<std::uint64_t> addresses;
    for (const std::string& l : Lines(Shell("objdump -d --no-show-raw-insn -j .text " + sample).out)) {
      unsigned long long a;
      char colon;
      // Instruction lines start with a blank and "address:"; function labels start with a digit
      // and are skipped.
      if (l.size() > 2 && l[0] == ' ' && std::sscanf(l.c_str(), " %llx%c", &a, &colon) == 2 && colon == ':') {
        addresses.push_back(a);
        list += Hex(a) + "\n";
      }
    }
    ASSERT_GT(addresses.size(), 500u);
    const std::string input = (dir_ / "addresses.txt").string();
    // Both tools read the same address file on standard input, so their answers line up by index.
    std::ofstream(input) << list;

    // llvm-symbolizer: the frames of an address, innermost first, then a blank line.
    const auto frames = Split(Shell(std::string(VOZEZ_LLVM_SYMBOLIZER) + " --obj=" + sample + " < " + input).out, '\n');
    const auto actual = Lines(Shell(std::string(VOZEZ_MAPINFO) + " " + map + " --base " +
                                    Hex(ElfCodeBase(sample)) + " < " + input).out);
    ASSERT_EQ(actual.size(), addresses.size());
    std::size_t at = 0, compared = 0, agreed = 0, inHeaders = 0, withLine = 0;
    std::vector<std::string> differences;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      std::vector<std::string> block;
      // Gathers one address's lines up to the blank separator; the following ++at steps over the
      // blank.
      for (; at < frames.size() && !frames[at].empty(); ++at) block.push_back(frames[at]);
      ++at;
      // Each frame is a function line and a position line, so a block holds at least two.
      ASSERT_GE(block.size(), 2u) << Hex(addresses[i]);
      // The last two lines of a block are the outermost frame: its function and its
      // file:line:column.
      const std::string function = block[block.size() - 2], position = block.back();
      // Code without debug information (the C run-time's) is not compared.
      if (function == "??" || position.empty() || position[0] != '/') continue;
      // The last colon comes before the column and the one before it before the line:
      // "/src/a.h:12:5" gives file "/src/a.h" and line "12".
      const std::size_t col = position.rfind(':'), colon = position.rfind(':', col - 1);
      const std::string file = position.substr(0, colon), line = position.substr(colon + 1, col - colon - 1);
      const std::string unit = UnitOf(file);
      const std::string expected =
          WithoutCloneSuffixes(function) + " at " + unit + ":" + (line == "0" ? std::string("?") : line);
      ++compared;
      // Counts code from units other than the two sample sources.
      inHeaders += unit != "LineSample" && unit != "Shapes";
      withLine += line != "0";
      if (actual[i] == expected)
        ++agreed;
      else if (differences.size() < 10)
        differences.push_back(Hex(addresses[i]) + ": " + actual[i] + " | llvm-symbolizer: " + expected);
    }
    std::string shown;
    for (const std::string& d : differences) shown += d + "\n";
    std::printf("%s: %zu of %zu instructions agree with llvm-symbolizer (%zu in header code)\n",
                fs::path(sample).filename().c_str(), agreed, compared, inHeaders);
    EXPECT_GT(compared, 400u);
    // At least 99% must agree; up to ten differences are printed to help find the cause.
    EXPECT_GE(agreed * 100, compared * 99) << shown;
    // The sample's code in headers is a large part of it, and nearly all has a line
    // (clang marks some code with line 0).
    EXPECT_GT(inHeaders * 5, compared);
    // More than 80% of the compared instructions must have a line other than 0.
    EXPECT_GT(withLine * 100, compared * 80);
  }
}

// The reader takes a unit's line numbers from the first heading of the line
// section that contains the unit's name (or, for a name made of the
// characters of entry lines only, from the first line of the section that
// contains it).
TEST_F(MapToolsTest, EveryUnitOfALargeProgramFindsItsOwnLineBlock) {
  // The test binary itself serves as the large program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string map = (dir_ / "self.map").string();
  const Result gen = Shell(std::string(VOZEZ_MAPGEN) + " " + self + " -o " + map, true);
  ASSERT_EQ(gen.rc, 0) << gen.out;
  EXPECT_EQ(gen.out, "");
  const auto lines = Lines(ReadAll(map));
  std::set<std::string> units;
  // lines.size() stands for "no line-number section seen yet".
  std::size_t section = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // A segment line names its unit between "M=" and " ACBP="; the check a > m + 2 rules out an
    // empty name.
    const std::size_t m = l.find("M="), a = l.find(" ACBP=");
    if (section == lines.size() && m != std::string::npos && a != std::string::npos && a > m + 2)
      units.insert(l.substr(m + 2, a - m - 2));
    // The first "Line numbers for " heading starts the line section; unit names are collected only
    // before it.
    if (section == lines.size() && l.rfind("Line numbers for ", 0) == 0) section = i;
  }
  ASSERT_GT(units.size(), 50u);
  // The test's own source (compiled under a name relative to the build
  // directory) is a unit named without extension; the headers keep theirs.
  EXPECT_EQ(units.count("MapToolsTest"), 1u);
  EXPECT_EQ(units.count("MapToolsTest.cpp"), 0u);
  EXPECT_EQ(units.count("gtest.h"), 1u);
  std::size_t headings = 0, nested = 0;
  for (std::size_t i = section; i < lines.size(); ++i) headings += lines[i].rfind("Line numbers for ", 0) == 0;
  for (const std::string& unit : units) {
    SCOPED_TRACE(unit);
    // A name made only of hex digits, colons and blanks could match an entry line, so for such a
    // name entry lines are searched too.
    const bool entryLike = unit.find_first_not_of("0123456789ABCDEF: ") == std::string::npos;
    std::size_t first = section;
    // Finds the first line from the section onward that contains the unit, skipping lines made
    // only of entry characters unless the name itself is entry-like.
    while (first < lines.size() && !(lines[first].find(unit) != std::string::npos &&
                                     (entryLike || lines[first].find_first_not_of("0123456789ABCDEF: ") !=
                                                       std::string::npos)))
      ++first;
    ASSERT_LT(first, lines.size()) << "no line-number block";
    // That first match must be the unit's own heading, "Line numbers for <unit>(".
    EXPECT_EQ(lines[first].rfind("Line numbers for " + unit + "(", 0), 0u) << lines[first];
    // Units whose name another unit's heading contains, such as "vector" in "stl_vector.h".
    for (const std::string& other : units) nested += other != unit && other.find(unit) != std::string::npos;
  }
  // One heading per unit: no unit is left without a block or given two.
  EXPECT_EQ(headings, units.size());
  // At least one unit name is contained in another, so the search above is really exercised
  // against false matches.
  EXPECT_GT(nested, 0u);
}

TEST_F(MapToolsTest, AddressesAreReadFromStandardInputOnePerLine) {
  const std::string map = (dir_ / "sample.map").string();
  ASSERT_EQ(Shell(std::string(VOZEZ_MAPGEN) + " " + VOZEZ_MAP_SAMPLE + " -o " + map).rc, 0);
  const std::string base = Hex(ElfCodeBase(VOZEZ_MAP_SAMPLE));
  std::vector<std::string> asked;
  for (const std::string& l : Lines(Shell(std::string("nm --defined-only ") + VOZEZ_MAP_SAMPLE).out))
    if (l.find(" T ") != std::string::npos) asked.push_back("0x" + l.substr(0, 16));
  ASSERT_GT(asked.size(), 3u);
  std::string args, input;
  for (const std::string& a : asked) {
    args += " " + a;
    input += a + "\n";
  }
  // The same addresses given as arguments and on standard input must give the same output.
  const Result byArgs = Shell(std::string(VOZEZ_MAPINFO) + " " + map + args + " --base " + base);
  ASSERT_EQ(byArgs.rc, 0);
  const std::string file = (dir_ / "in.txt").string();
  std::ofstream(file) << input;
  const Result byInput = Shell(std::string(VOZEZ_MAPINFO) + " " + map + " --base " + base + " < " + file);
  EXPECT_EQ(byInput.rc, 0);
  EXPECT_EQ(byInput.out, byArgs.out);
  EXPECT_NE(byInput.out.find("main at MapToolsSample:"), std::string::npos) << byInput.out;

  // A line that is not a number keeps its place in the answers and fails the run.
  std::ofstream(file) << asked[0] << "\nzz\n" << asked[1] << "\n";
  const std::string command = std::string(VOZEZ_MAPINFO) + " " + map + " --base " + base + " < " + file;
  const Result mixed = Shell(command);
  const auto first = Lines(byArgs.out);
  EXPECT_EQ(mixed.rc, 1);
  EXPECT_EQ(mixed.out, first[0] + "\n?? at ??:?\n" + first[1] + "\n");
  // The braces keep stderr routed to the pipe while stdout goes to /dev/null, and keep Shell's
  // added 2>/dev/null from discarding it.
  EXPECT_EQ(Shell("{ " + command + " 2>&1 >/dev/null; }").out, "vozez-mapinfo: not a number: zz\n");
}

// A script that asks one address at a time gets each answer while it keeps
// standard input open.
TEST_F(MapToolsTest, EachAnswerIsWrittenWhileInputStaysOpen) {
  const std::string map = (dir_ / "sample.map").string();
  ASSERT_EQ(Shell(std::string(VOZEZ_MAPGEN) + " " + VOZEZ_MAP_SAMPLE + " -o " + map).rc, 0);
  // Any two addresses do; only agreement with the one-shot answers matters.
  const std::vector<std::string> asked = {"0x10", "0x20"};
  const auto expected = Lines(Shell(std::string(VOZEZ_MAPINFO) + " " + map + " 0x10 0x20").out);
  ASSERT_EQ(expected.size(), 2u);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reads stdin from the in pipe and writes stdout to the out pipe; closing the unused
  // ends lets it see end of input once the parent closes in[1].
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(VOZEZ_MAPINFO, VOZEZ_MAPINFO, map.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Each answer must arrive before the next question and before input closes, so vozez-mapinfo
  // must write out each answer as soon as it reads its address.
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    const std::string question = asked[i] + "\n";
    ASSERT_EQ(::write(in[1], question.data(), question.size()), static_cast<ssize_t>(question.size()));
    std::string answer;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    // A bound only against hanging: the answer comes at once or never.
    while (c != '\n' && ::poll(&p, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1) answer += c;
    EXPECT_EQ(answer, expected[i] + "\n");
  }
  ::close(in[1]);
  // Closing in[1] just before gives the child end of input, so waitpid returns once it exits.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(MapToolsTest, UnusableMapsAreRefusedWithTheirReason) {
  // A well-formed segment line, used as the base of the cases below.
  const std::string segment = " 0001:00000000 00000040 C=CODE     S=.text    G=(none)   M=Main ACBP=A9\n";
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // 0xFFFFFF00 + 0x1000 passes 2^32, so "Far" ends beyond 4 GiB; in "backwards" the segment at
  // 0x1000 comes before the one at 0.
  const Case cases[] = {
      {"empty", "", "is empty"},
      {"blank", "  \n\n", "is empty"},
      {"garbage", std::string("\x7f" "ELF\x01\x02 not text at all \xff\xfe", 24), "is not a map file"},
      {"no units", "Detailed map of segments\n\n 0001:00000000 00000040 C=CODE ACBP=A9\n", "names no unit"},
      {"beyond 4 GiB", "Detailed map of segments\n\n" + segment +
                           " 0001:FFFFFF00 00001000 C=CODE     S=.text    G=(none)   M=Far ACBP=A9\n",
       "ends beyond 4 GiB"},
      {"backwards", "Detailed map of segments\n\n 0001:00001000 00000040 C=CODE     S=.text    G=(none)   M=B ACBP=A9\n" +
                        segment,
       "not in address order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string map = (dir_ / "bad.map").string();
    std::ofstream(map, std::ios::binary) << c.text;
    const Result r = Shell(std::string(VOZEZ_MAPINFO) + " " + map + " 0x10", true);
    EXPECT_EQ(r.rc, 1);
    // Every refusal starts with "vozez-mapinfo: <map> ", then gives the reason.
    EXPECT_EQ(r.out.rfind("vozez-mapinfo: " + map + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    // No answer is printed for a refused map.
    EXPECT_EQ(r.out.find("??"), std::string::npos) << r.out;
  }
  const Result dir = Shell(std::string(VOZEZ_MAPINFO) + " " + dir_.string() + " 0x10", true);
  EXPECT_EQ(dir.rc, 1);
  EXPECT_EQ(dir.out, "vozez-mapinfo: " + dir_.string() + " is a directory, not a map file\n");
}

TEST_F(MapToolsTest, DamagedProgramsAreRefusedAndNoMapIsWritten) {
  const std::string good = ReadAll(VOZEZ_MAP_SAMPLE);
  Elf64_Ehdr eh{};
  ASSERT_GT(good.size(), sizeof eh);
  std::memcpy(&eh, good.data(), sizeof eh);
  // Copies the good program and overwrites only its ELF header with the changed copy.
  auto withHeader = [&](auto change) {
    Elf64_Ehdr h = eh;
    change(h);
    std::string data = good;
    std::memcpy(data.data(), &h, sizeof h);
    return data;
  };
  struct Case {
    const char* what;
    std::string data;
    const char* reason;
  };
  // e_shoff + 10 keeps just 10 bytes of the section header table; e_shstrndx 999 points past the
  // sections.
  const Case cases[] = {
      {"cut in the middle", good.substr(0, good.size() / 2), "is truncated or damaged"},
      {"cut before the section headers", good.substr(0, eh.e_shoff + 10), "is truncated or damaged"},
      {"section headers beyond the end", withHeader([&](Elf64_Ehdr& h) { h.e_shoff = good.size() + 4096; }),
       "section header table lies beyond the end"},
      {"too many section headers", withHeader([](Elf64_Ehdr& h) { h.e_shnum = 60000; }),
       "is truncated or damaged"},
      {"no section name table", withHeader([](Elf64_Ehdr& h) { h.e_shstrndx = 999; }), "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string program = (dir_ / "damaged").string();
    std::ofstream(program, std::ios::binary) << c.data;
    const Result r = Shell(std::string(VOZEZ_MAPGEN) + " " + program, true);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    // A refused program leaves no map behind.
    EXPECT_FALSE(fs::exists(dir_ / "damaged.map"));
  }

  // A program named like its own map is not overwritten.
  const std::string named = (dir_ / "prog.map").string();
  // The default output name of prog.map would be prog.map itself.
  std::ofstream(named, std::ios::binary) << good;
  const Result self = Shell(std::string(VOZEZ_MAPGEN) + " " + named, true);
  EXPECT_EQ(self.rc, 1);
  EXPECT_NE(self.out.find("would overwrite the program itself"), std::string::npos) << self.out;
  // The program's bytes are unchanged after the refusal.
  EXPECT_TRUE(ReadAll(named) == good);

  const Result dir = Shell(std::string(VOZEZ_MAPGEN) + " " + dir_.string(), true);
  EXPECT_EQ(dir.rc, 1);
  EXPECT_NE(dir.out.find("is a directory"), std::string::npos) << dir.out;
}

TEST_F(MapToolsTest, RequireLinesRefusesAProgramWithoutLineTables) {
  const std::string stripped = (dir_ / "stripped.bin").string();
  ASSERT_EQ(Shell(std::string("objcopy --strip-debug ") + VOZEZ_MAP_SAMPLE + " " + stripped).rc, 0);
  const Result r = Shell(std::string(VOZEZ_MAPGEN) + " " + stripped + " --require-lines", true);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("no DWARF line information: build it with -g1"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "stripped.map"));
  const Result lines = Shell(std::string(VOZEZ_MAPGEN) + " " + VOZEZ_MAP_SAMPLE + " --require-lines -o " +
                             (dir_ / "sample.map").string(), true);
  // The same option passes on the sample, which has line tables.
  EXPECT_EQ(lines.rc, 0) << lines.out;
}

}  // namespace

#endif
