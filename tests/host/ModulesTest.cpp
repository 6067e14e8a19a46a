/*
 * Checks CodeBase, CodeBaseOf and ModuleFileName against the process's own memory map in
 * /proc/self/maps, using a function in the test program, one in the C library, a stack address and
 * null. MappingOf finds the mapping line that holds an address, and SelfExe reads the running
 * executable's path. The tests compare the module functions' answers with these. It relies on
 * Linux proc files and dlsym.
 */
#include "host/Modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vozez {
namespace {

// noinline keeps a real function body whose address lies in the executable's code mapping.
[[gnu::noinline]] int ProgramFunction(int x) { return x * 3 + 1; }

struct Mapping {
  std::uintptr_t from = 0, to = 0;
  std::string perms, path;
};

// The line of /proc/self/maps that contains `address`.
Mapping MappingOf(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    Mapping m;
    unsigned long long from, to;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3) continue;
    if (a < from || a >= to) continue;
    m.from = from;
    m.to = to;
    m.perms = perms;
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) m.path = line.substr(slash);
    return m;
  }
  return {};
}

std::string SelfExe() {
  char path[PATH_MAX];
  // readlink does not add a terminator, so the returned length sizes the string. A failure gives
  // an empty string.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(Modules, CodeBaseIsTheStartOfTheProgramsExecutableMapping) {
  const void* fn = reinterpret_cast<const void*>(&ProgramFunction);
  const Mapping m = MappingOf(fn);
  ASSERT_NE(m.from, 0u);
  // The first three permission characters must be r-x: readable, not writable, executable.
  EXPECT_EQ(m.perms.substr(0, 3), "r-x");
  EXPECT_EQ(m.path, SelfExe());
  // The executable segment starts on a page boundary with the usual linkers,
  // so its mapping starts at the code base.
  EXPECT_EQ(CodeBase(), m.from);
  EXPECT_EQ(CodeBaseOf(fn), CodeBase());
  EXPECT_EQ(ModuleFileName(fn), SelfExe());
}

TEST(Modules, SharedObjectsHaveTheirOwnCodeBase) {
  // A function of the C library (one that sanitizers do not replace).
  void* fn = ::dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
  ASSERT_NE(fn, nullptr);
  const Mapping m = MappingOf(fn);
  ASSERT_FALSE(m.path.empty());
  const std::uintptr_t base = CodeBaseOf(fn);
  EXPECT_NE(base, CodeBase());
  EXPECT_EQ(base, m.from);
  // The file is compared with equivalent(), because the two paths may spell the same file
  // differently.
  EXPECT_TRUE(std::filesystem::equivalent(ModuleFileName(fn), m.path)) << ModuleFileName(fn);
}

TEST(Modules, AddressesOutsideAnyModule) {
  int onStack = 0;
  // An address on the stack belongs to no module, so it gives base 0 and an empty name; null gives
  // the same.
  EXPECT_EQ(CodeBaseOf(&onStack), 0u);
  EXPECT_EQ(ModuleFileName(&onStack), "");
  EXPECT_EQ(CodeBaseOf(nullptr), 0u);
  EXPECT_EQ(ModuleFileName(nullptr), "");
}

}  // namespace
}  // namespace vozez
