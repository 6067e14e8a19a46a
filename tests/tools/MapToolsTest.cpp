// vozez-mapgen and vozez-mapinfo on a sample program built with -g -O0:
// every byte of the sample's own functions resolves to the procedure and
// line that addr2line gives from the debug information.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(VOZEZ_MAPGEN) && defined(VOZEZ_MAPINFO) && defined(VOZEZ_MAP_SAMPLE)

namespace {

namespace fs = std::filesystem;

struct Result {
  int rc;
  std::string out;
};

// Runs a shell command; stdout, and stderr when asked.
Result Shell(const std::string& cmd, bool withStderr = false) {
  FILE* p = ::popen((cmd + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The address of the first executable PT_LOAD segment (64-bit ELF).
std::uint64_t ElfCodeBase(const std::string& path) {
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

std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

class MapToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  for (const std::string& l : Lines(Shell(std::string("nm -S -C --defined-only ") + VOZEZ_MAP_SAMPLE).out)) {
    unsigned long long addr, size;
    char type;
    char name[256];
    if (std::sscanf(l.c_str(), "%llx %llx %c %255[^\n]", &addr, &size, &type, name) != 4) continue;
    const std::string fn = name;
    if ((type != 'T' && type != 't') ||
        (fn.rfind("sample::", 0) != 0 && fn.rfind("helper::", 0) != 0 && fn != "main"))
      continue;
    for (unsigned long long a = addr; a < addr + size; ++a) addresses.push_back(a);
  }
  ASSERT_GT(addresses.size(), 100u);

  std::string list;
  for (std::uint64_t a : addresses) list += " " + Hex(a);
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
    const std::string unit = fs::path(fileLine.substr(0, colon)).stem().string();
    ASSERT_NE(unit.find("MapToolsSample"), std::string::npos) << fileLine;
    EXPECT_EQ(actual[i], expected[2 * i] + " at " + unit + ":" + line);
    units.insert(unit);
    lines += line != "?";
  }
  EXPECT_GT(lines, 100);
  EXPECT_EQ(units, (std::set<std::string>{"MapToolsSample", "HelperMapToolsSample"}));

  // Units are listed once per address range.
  const auto listed = Lines(Shell(std::string(VOZEZ_MAPINFO) + " " + map + " --units").out);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), units);
}

TEST_F(MapToolsTest, WithoutDebugInformationSegmentsAndPublicsAreStillWritten) {
  const std::string stripped = (dir_ / "stripped.bin").string();
  ASSERT_EQ(Shell(std::string("objcopy --strip-debug ") + VOZEZ_MAP_SAMPLE + " " + stripped).rc, 0);
  Result gen = Shell(std::string(VOZEZ_MAPGEN) + " " + stripped, true);
  ASSERT_EQ(gen.rc, 0) << gen.out;
  EXPECT_NE(gen.out.find("line numbers are missing"), std::string::npos) << gen.out;
  const std::string map = (dir_ / "stripped.map").string();  // the default output name
  ASSERT_TRUE(fs::exists(map));

  unsigned long long mainAddr = 0;
  for (const std::string& l : Lines(Shell("nm --defined-only " + stripped).out))
    if (l.size() > 7 && l.substr(l.size() - 7) == " T main") mainAddr = std::stoull(l.substr(0, 16), nullptr, 16);
  ASSERT_NE(mainAddr, 0u);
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
  EXPECT_NE(Shell(std::string(VOZEZ_MAPINFO) + " " + text + " zz").rc, 0);
  EXPECT_NE(Shell(std::string(VOZEZ_MAPINFO) + " " + (dir_ / "missing.map").string() + " 0x10").rc, 0);
}

}  // namespace

#endif
