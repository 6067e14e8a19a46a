/*
 * Tests the file-backed registry store itself. Typed values round-trip across handles and a forked
 * child, and lookups ignore case while names keep the case they were created with. Awkward names
 * survive on disk, failures return errno codes, and deletions remove exactly their part. Faults
 * are injected by replacing rename or mkdir in sys::table() inside a ScopedOverride scope that
 * restores them. Further cases cover concurrent writers in several processes, the processor key
 * the platform fills in, how the store folder is chosen, and the predefined roots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/linux/Syscall.h"
#include "tests/platform/RegistryTestRoot.h"

namespace vozez::platform {
namespace {

using RegistryStoreTest = vozez::testing::RegistryRootTest;

// An enumeration failure is recorded as a non-fatal expectation, and the names collected so far
// are still returned.
std::vector<std::string> Keys(HKEY k) {
  std::vector<std::string> names;
  EXPECT_EQ(RegEnumKeys(k, &names), 0);
  return names;
}

std::vector<std::string> Values(HKEY k) {
  std::vector<std::string> names;
  EXPECT_EQ(RegEnumValues(k, &names), 0);
  return names;
}

TEST_F(RegistryStoreTest, ValuesOfEveryTypeRoundTripThroughAnotherHandleAndProcess) {
  // The cases cover the unnamed default value, empty data, REG_EXPAND_SZ keeping its type, binary
  // bytes 0, 10 and 13, and a name holding both separators and percent signs.
  struct Case {
    const char* name;
    RegValue value;
  } cases[] = {
      {"text", RegValue::String("Hello, Grüße ☃")},
      {"", RegValue::String("the default value")},
      {"empty", RegValue::String("")},
      {"path", RegValue::String("%HOME%\\x", REG_EXPAND_SZ)},
      {"dword", RegValue::Dword(0xDEADBEEF)},
      {"qword", RegValue::Qword(0x0123456789ABCDEFull)},
      {"binary", RegValue::Binary({0, 1, 0, 255, 10, 13})},
      {"multi", RegValue::MultiString({"one", "two", "Drei"})},
      {"name with \\ / % and . in it", RegValue::Dword(7)},
  };
  HKEY w = Create("Software\\Types");
  for (const auto& c : cases) ASSERT_EQ(RegSetValueEx(w, c.name, c.value), 0) << c.name;
  // Closing the writing handle first makes the reads below go through a fresh read-only handle.
  ASSERT_EQ(RegCloseKey(w), 0);

  HKEY r = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Types", KEY_READ, &r), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegValue got;
    ASSERT_EQ(RegQueryValueEx(r, c.name, &got), 0);
    EXPECT_EQ(got, c.value);
  }
  // The count equals the number of cases, so the unnamed default value is listed as a value too.
  EXPECT_EQ(Values(r).size(), std::size(cases));
  RegCloseKey(r);

  // Another process sees the same values.
  EXPECT_EQ(InChild([&] {
              HKEY k = 0;
              // Opened under a lowercase spelling, so the child also relies on case-insensitive
              // lookup; the codes 1 and 2 tell which step failed.
              if (RegOpenKeyEx(HKEY_CURRENT_USER, "software\\types", KEY_READ, &k) != 0) return 1;
              for (const auto& c : cases) {
                RegValue got;
                if (RegQueryValueEx(k, c.name, &got) != 0 || !(got == c.value)) return 2;
              }
              return 0;
            }),
            0);
}

TEST_F(RegistryStoreTest, TypedAccessorsDecodeTheirData) {
  EXPECT_EQ(RegValue::Dword(42).AsNumber(), 42u);
  EXPECT_EQ(RegValue::Qword(1ull << 40).AsNumber(), 1ull << 40);
  EXPECT_EQ(RegValue::MultiString({"a", "bc"}).AsMultiString(), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(RegValue::String("x").AsString(), "x");
  EXPECT_EQ((RegValue{REG_DWORD, {1, 2}}).AsNumber(), 0u);  // too short
}

TEST_F(RegistryStoreTest, LookUpIgnoresCaseAndKeysKeepTheirCreatedCase) {
  HKEY k = Create("Software\\MyApp\\SubKey");
  ASSERT_EQ(RegSetValueEx(k, "LastUser", RegValue::String("ann")), 0);
  RegCloseKey(k);

  // Starts true so that false shows the call reported an existing key.
  bool created = true;
  HKEY again = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\myapp\\SUBKEY", KEY_ALL_ACCESS, &again, &created), 0);
  EXPECT_FALSE(created);
  std::string path;
  ASSERT_EQ(RegKeyPath(again, &path), 0);
  // The path keeps the case of the first creation, not the spelling used to open it.
  EXPECT_EQ(path, "HKEY_CURRENT_USER\\Software\\MyApp\\SubKey");

  RegValue v;
  ASSERT_EQ(RegQueryValueEx(again, "LASTUSER", &v), 0);
  EXPECT_EQ(v.AsString(), "ann");
  // Writing under another case replaces the value and keeps its name.
  ASSERT_EQ(RegSetValueEx(again, "lastuser", RegValue::String("bob")), 0);
  // Only one name is listed: the write replaced LastUser rather than adding lastuser.
  EXPECT_EQ(Values(again), std::vector<std::string>{"LastUser"});
  ASSERT_EQ(RegQueryValueEx(again, "LastUser", &v), 0);
  EXPECT_EQ(v.AsString(), "bob");
  RegCloseKey(again);

  HKEY sw = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software", KEY_READ, &sw), 0);
  EXPECT_EQ(Keys(sw), std::vector<std::string>{"MyApp"});
  RegCloseKey(sw);
}

TEST_F(RegistryStoreTest, KeyNamesThatAreSpecialOnDiskSurvive) {
  HKEY parent = Create("Odd");
  // Names with a separator, a leading dot, percent signs, a blank and non-ASCII letters must each
  // list and reopen under exactly the spelling given.
  const std::vector<std::string> names = {".hidden", "a/b", "100%", "%41", "with blank", "Ünïcode"};
  for (const auto& n : names) {
    HKEY k = 0;
    ASSERT_EQ(RegCreateKeyEx(parent, n, KEY_ALL_ACCESS, &k), 0) << n;
    RegCloseKey(k);
  }
  auto listed = Keys(parent);
  EXPECT_EQ(listed.size(), names.size());
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end());
    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyEx(parent, n, KEY_READ, &k), 0);
    RegCloseKey(k);
  }
  // Creating subkeys gives the parent no values.
  EXPECT_EQ(Values(parent), std::vector<std::string>{});
  RegCloseKey(parent);
}

TEST_F(RegistryStoreTest, FailuresReportTheirCause) {
  HKEY k = Create("Fail\\Child");
  RegCloseKey(k);
  HKEY fail = Create("Fail");
  HKEY ro = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Fail", KEY_READ, &ro), 0);
  HKEY out = 0;
  RegValue v;
  // Each call runs while the array is built, in listed order, and only its result is compared
  // afterwards. Handle 12345 is expected to be unknown to the store, which gives EBADF.
  struct Case {
    const char* what;
    int got, want;
  } cases[] = {
      {"open missing key", RegOpenKeyEx(HKEY_CURRENT_USER, "Fail\\Nope", KEY_READ, &out), ENOENT},
      {"read missing value", RegQueryValueEx(fail, "nope", &v), ENOENT},
      {"delete missing value", RegDeleteValue(fail, "nope"), ENOENT},
      {"delete key with subkeys", RegDeleteKey(HKEY_CURRENT_USER, "Fail"), ENOTEMPTY},
      {"write through read-only handle", RegSetValueEx(ro, "x", RegValue::Dword(1)), EACCES},
      {"create through read-only handle", RegCreateKeyEx(ro, "New", KEY_ALL_ACCESS, &out), EACCES},
      {"closed handle", RegQueryValueEx(12345, "x", &v), EBADF},
      {"empty key name part is skipped, NUL is not", RegCreateKeyEx(fail, std::string("a\0b", 3), KEY_ALL_ACCESS, &out), EINVAL},
      {"overlong value name", RegSetValueEx(fail, std::string(300, 'n'), RegValue::Dword(1)), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  // A key deleted while open: its handle reports the key as gone.
  ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Fail"), 0);
  // The handle outlives its key: reads and writes through it give ENOENT rather than EBADF, and
  // the write does not recreate the key.
  EXPECT_EQ(RegQueryValueEx(fail, "x", &v), ENOENT);
  EXPECT_EQ(RegSetValueEx(fail, "x", RegValue::Dword(1)), ENOENT);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Fail", KEY_READ, &out), ENOENT);
  RegCloseKey(fail);
  RegCloseKey(ro);
  // A second close of the same handle returns EBADF.
  EXPECT_EQ(RegCloseKey(ro), EBADF);
}

TEST_F(RegistryStoreTest, DeleteKeyAndTreeRemoveWhatTheyShould) {
  HKEY k = Create("Tree\\A\\B");
  RegCloseKey(k);
  k = Create("Tree\\C");
  RegCloseKey(k);
  HKEY tree = Create("Tree");
  ASSERT_EQ(RegSetValueEx(tree, "kept", RegValue::Dword(1)), 0);
  // Lowercase "c" deletes key C because names match without case; RegDeleteKey succeeds here since
  // C has no subkeys.
  EXPECT_EQ(RegDeleteKey(tree, "c"), 0);
  EXPECT_EQ(Keys(tree), std::vector<std::string>{"A"});
  EXPECT_EQ(RegDeleteTree(tree, ""), 0);  // everything below, not the key's values
  EXPECT_EQ(Keys(tree), std::vector<std::string>{});
  EXPECT_EQ(Values(tree), std::vector<std::string>{"kept"});
  RegCloseKey(tree);
}

TEST_F(RegistryStoreTest, AFailedWriteKeepsTheOldValueAndLeavesNothingBehind) {
  HKEY k = Create("Atomic");
  ASSERT_EQ(RegSetValueEx(k, "v", RegValue::String("old")), 0);
  {
    sys::ScopedOverride restore;
    // The test expects the write to go to a temporary file that is renamed over the old one. When
    // that rename fails, the old value must stay and the temporary must be gone.
    sys::table().rename = [](const char*, const char*) {
      errno = ENOSPC;
      return -1;
    };
    EXPECT_EQ(RegSetValueEx(k, "v", RegValue::String("new")), ENOSPC);
  }
  RegValue v;
  ASSERT_EQ(RegQueryValueEx(k, "v", &v), 0);
  EXPECT_EQ(v.AsString(), "old");
  std::size_t entries = 0;
  // Counts every regular file under root_, at any depth.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // the value file alone, no temporary
  RegCloseKey(k);
}

// Another process deletes an ancestor just before the new key's folder is
// made (the mkdir finds no parent): creation starts over and succeeds.
TEST_F(RegistryStoreTest, CreatingAKeyWhileAnAncestorIsDeletedCreatesItAgain) {
  RegCloseKey(Create("Gone\\Mid"));
  // Declared static because the captureless lambda below must convert to the table's function
  // pointer, so it cannot capture a local.
  static int deletions;
  deletions = 0;
  {
    sys::ScopedOverride restore;
    sys::table().mkdir = [](const char* path, mode_t mode) {
      const std::string p(path);
      const std::size_t at = p.find("/Gone/");
      // Only the first mkdir whose path contains "/Gone/" removes the Gone folder, though every
      // matching call still increments deletions. For ".../HKEY_CURRENT_USER/Gone/Mid/Leaf", the
      // substring up to at + 5 ends at "Gone".
      if (at != std::string::npos && deletions++ == 0) {
        std::error_code ec;
        std::filesystem::remove_all(p.substr(0, at + 5), ec);
      }
      // The real mkdir then runs without its parent, which is what makes creation start over.
      return sys::defaults().mkdir(path, mode);
    };
    HKEY k = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Gone\\Mid\\Leaf", KEY_ALL_ACCESS, &k), 0);
    RegCloseKey(k);
  }
  EXPECT_EQ(deletions > 0, true);
  HKEY k = 0;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Gone\\Mid\\Leaf", KEY_READ, &k), 0);
  RegCloseKey(k);
}

TEST_F(RegistryStoreTest, ConcurrentWritersInSeveralProcessesNeverTearAValue) {
  constexpr int kWriters = 4, kWrites = 150;
  // Each value is 32 KiB, so a read of a half-written file would show as a wrong size or as mixed
  // bytes.
  constexpr std::size_t kSize = 32 * 1024;
  HKEY k = Create("Shared");
  ASSERT_EQ(RegSetValueEx(k, "v", RegValue::Binary(std::vector<std::uint8_t>(kSize, 'a'))), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      HKEY ck = 0;
      // Each writer also creates the same new key under its own spelling.
      const char* spelling[] = {"Made", "MADE", "made", "mAdE"};
      if (RegCreateKeyEx(HKEY_CURRENT_USER, std::string("Shared\\") + spelling[w], KEY_ALL_ACCESS, &ck) != 0)
        ::_exit(1);
      auto payload = RegValue::Binary(std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>('b' + w)));
      for (int i = 0; i < kWrites; ++i)
        if (RegSetValueEx(k, "v", payload) != 0) ::_exit(2);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  int reads = 0;
  bool torn = false;
  std::vector<int> status(pids.size(), -1);
  // Reads once per pass until every writer has exited, so reads overlap the writes; 128 stands for
  // a writer that did not exit normally.
  for (bool running = true; running;) {
    running = false;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (status[i] != -1) continue;
      int st = 0;
      if (::waitpid(pids[i], &st, WNOHANG) == pids[i])
        status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
      else
        running = true;
    }
    RegValue v;
    ASSERT_EQ(RegQueryValueEx(k, "v", &v), 0);
    ++reads;
    // A value counts as torn at any size other than kSize or any byte unlike the first, since each
    // writer's whole value is one byte repeated.
    torn |= v.Data.size() != kSize ||
            std::count(v.Data.begin(), v.Data.end(), v.Data[0]) != static_cast<long>(kSize);
  }
  EXPECT_FALSE(torn) << "after " << reads << " reads";
  EXPECT_EQ(status, std::vector<int>(pids.size(), 0));
  EXPECT_EQ(Keys(k).size(), 1u);
  RegCloseKey(k);
}

TEST_F(RegistryStoreTest, ThePlatformFillsInTheProcessorKey) {
  HKEY cpu = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", KEY_READ, &cpu), 0);
  RegValue mhz, name;
  ASSERT_EQ(RegQueryValueEx(cpu, "~MHz", &mhz), 0);
  EXPECT_EQ(mhz.Type, REG_DWORD);
  EXPECT_GT(mhz.AsNumber(), 0u);
  ASSERT_EQ(RegQueryValueEx(cpu, "ProcessorNameString", &name), 0);
  EXPECT_EQ(name.Type, REG_SZ);
  // The name is the first processor's model name where the kernel gives one.
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) {
      // Takes the text after the first colon and drops leading blanks and tabs, so "model name\t:
      // X" gives "X".
      std::string model = line.substr(line.find(':') + 1);
      model.erase(0, model.find_first_not_of(" \t"));
      EXPECT_EQ(name.AsString(), model);
      break;
    }
  }
  RegCloseKey(cpu);
}

TEST_F(RegistryStoreTest, TheStoreFolderComesFromCodeThenEnvironmentThenXdg) {
  EXPECT_EQ(RegistryRoot(), root_);
  // An empty root clears the one set in code, so the environment decides from here on.
  SetRegistryRoot("");
  std::string savedEnv = std::getenv("VOZEZ_REGISTRY_DIR") ? std::getenv("VOZEZ_REGISTRY_DIR") : "";
  std::string savedXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("VOZEZ_REGISTRY_DIR", "/some/where", 1);
  EXPECT_EQ(RegistryRoot(), "/some/where");
  ::unsetenv("VOZEZ_REGISTRY_DIR");
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // XDG_DATA_HOME is used only while VOZEZ_REGISTRY_DIR is unset, with vozez/registry appended.
  EXPECT_EQ(RegistryRoot(), "/xdg/data/vozez/registry");
  ::unsetenv("XDG_DATA_HOME");
  // With neither variable set, the root still contains .local/share/vozez/registry; the part
  // before it is not checked.
  EXPECT_NE(RegistryRoot().find("/.local/share/vozez/registry"), std::string::npos);
  // The variables are restored only when they held a value, and then the fixture's root is set
  // again so later tests use their own folder.
  if (!savedEnv.empty()) ::setenv("VOZEZ_REGISTRY_DIR", savedEnv.c_str(), 1);
  if (!savedXdg.empty()) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  SetRegistryRoot(root_);
}

TEST(RegistryRootsTest, RootsHaveTheirSignExtendedValuesAndNames) {
  static_assert(sizeof(HKEY) == sizeof(void*));
  // HKEY is pointer sized and a root's value is its 32-bit code sign-extended, so on a 64-bit
  // build the high bits of HKEY_LOCAL_MACHINE are all set.
  EXPECT_EQ(static_cast<std::intptr_t>(HKEY_LOCAL_MACHINE), static_cast<std::intptr_t>(std::int32_t(0x80000002u)));
  EXPECT_EQ(RootKeyName(HKEY_CURRENT_USER), "HKEY_CURRENT_USER");
  // Names match without case and the short form hklm is accepted; an unknown name gives 0.
  EXPECT_EQ(RootKeyFromName("hklm"), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RootKeyFromName("HKEY_USERS"), HKEY_USERS);
  EXPECT_EQ(RootKeyFromName("HKEY_NOWHERE"), 0u);
}

}  // namespace
}  // namespace vozez::platform
