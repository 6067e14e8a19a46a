/*
 * Exercises TRegistry under the root that RegistryRootTest provides for each test. It covers
 * default settings, relative and absolute key paths, case-insensitive key and value names, typed
 * values and the error messages for mismatched reads, and read-only access that refuses writes. It
 * also covers listing and deleting keys and values, and reading a processor key under
 * HKEY_LOCAL_MACHINE. MessageOf converts a raised ERegistryException into its message, so error
 * cases can be listed with their expected text.
 */
#include "host/Registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/platform/RegistryTestRoot.h"

namespace vozez {
namespace {

using RegistryTest = vozez::testing::RegistryRootTest;

// Returns the message of an ERegistryException raised by f. Any other exception propagates to the
// test. If nothing is raised, it returns a marker text that matches none of the expected messages.
String MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERegistryException& e) {
    return e.Message();
  }
  return "<nothing raised>";
}

TEST_F(RegistryTest, DefaultsAndKeyPaths) {
  TRegistry reg;
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
  EXPECT_EQ(reg.CurrentKey(), 0u);

  // Opening without create fails on a missing key and leaves no key open (CurrentKey stays 0).
  EXPECT_FALSE(reg.OpenKey("Software\\App", false));
  EXPECT_EQ(reg.CurrentKey(), 0u);
  ASSERT_TRUE(reg.OpenKey("Software\\App", true));
  EXPECT_NE(reg.CurrentKey(), 0u);
  EXPECT_EQ(reg.CurrentPath(), "Software\\App");
  // Relative to the current key, then absolute from the root.
  ASSERT_TRUE(reg.OpenKey("Settings", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\App\\Settings");
  EXPECT_FALSE(reg.OpenKey("Nowhere", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\App\\Settings");  // a failed open changes nothing
  // A leading backslash makes the path absolute from the root key. CurrentPath keeps the spelling
  // given, while the lookup ignores case.
  ASSERT_TRUE(reg.OpenKey("\\software\\APP", false));
  EXPECT_EQ(reg.CurrentPath(), "software\\APP");
  EXPECT_TRUE(reg.KeyExists("settings"));
  EXPECT_TRUE(reg.KeyExists("\\Software"));
  EXPECT_FALSE(reg.KeyExists("Software"));  // relative: App\Software
  EXPECT_TRUE(reg.HasSubKeys());
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
  // After CloseKey, relative paths resolve from the root key again.
  EXPECT_TRUE(reg.KeyExists("Software\\App"));
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // The key was created under HKEY_CURRENT_USER, so it is not visible under HKEY_LOCAL_MACHINE.
  EXPECT_FALSE(reg.KeyExists("Software\\App"));
}

TEST_F(RegistryTest, ValuesReadBackAndTypeMismatchesRaise) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Values", true));
  reg.WriteString("Name", "Grüße");
  reg.WriteExpandString("Path", "%HOME%\\log");
  reg.WriteInteger("Count", -42);
  const std::uint8_t bytes[] = {1, 0, 2};
  reg.WriteBinaryData("Blob", bytes, sizeof bytes);

  EXPECT_EQ(reg.ReadString("name"), "Grüße");
  EXPECT_EQ(reg.ReadString("Path"), "%HOME%\\log");
  EXPECT_EQ(reg.ReadInteger("COUNT"), -42);
  std::uint8_t buf[8] = {};
  // The return value is the 3 bytes copied, not the buffer size of 8.
  EXPECT_EQ(reg.ReadBinaryData("Blob", buf, sizeof buf), 3);
  EXPECT_EQ(buf[2], 2);
  // A missing string reads as empty, whereas a missing integer raises, as the table below shows.
  EXPECT_EQ(reg.ReadString("Missing"), "");  // a missing string reads as empty

  struct Case {
    const char* what;
    std::function<void()> read;
    const char* message;
  } cases[] = {
      {"integer read as string", [&] { reg.ReadString("Count"); }, "Invalid data type for 'Count'"},
      {"binary read as string", [&] { reg.ReadString("Blob"); }, "Invalid data type for 'Blob'"},
      {"string read as integer", [&] { reg.ReadInteger("Name"); }, "Invalid data type for 'Name'"},
      {"missing integer", [&] { reg.ReadInteger("Missing"); }, "Invalid data type for 'Missing'"},
      {"string read as binary", [&] { reg.ReadBinaryData("Name", buf, 8); }, "Invalid data type for 'Name'"},
      {"binary too large", [&] { reg.ReadBinaryData("Blob", buf, 2); },
       "Failed to get data for 'Blob': the buffer is too small"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MessageOf(c.read), c.message);
  }

  struct TypeCase {
    const char* name;
    TRegDataType type;
    int size;
  } types[] = {{"Name", rdString, int(String("Grüße").size())},
               {"Path", rdExpandString, int(String("%HOME%\\log").size())}, {"Count", rdInteger, 4},
               {"Blob", rdBinary, 3}, {"Missing", rdUnknown, -1}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(reg.GetDataType(t.name), t.type);
    EXPECT_EQ(reg.GetDataSize(t.name), t.size);
    EXPECT_EQ(reg.ValueExists(t.name), t.size >= 0);
  }
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseWritesWithTheReason) {
  {
    // The writer is scoped so its handle is closed before the key is reopened read-only.
    TRegistry w;
    ASSERT_TRUE(w.OpenKey("Software\\Locked", true));
    w.WriteString("v", "x");
  }
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\Absent"));
  // A failed read-only open leaves Access at its KEY_ALL_ACCESS default; a successful one switches
  // it to KEY_READ.
  EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Locked"));
  EXPECT_EQ(reg.Access(), KEY_READ);
  EXPECT_EQ(reg.ReadString("v"), "x");
  EXPECT_EQ(MessageOf([&] { reg.WriteString("v", "y"); }), "Failed to set data for 'v': Permission denied");
  // Under KEY_READ, DeleteValue reports failure by returning false rather than raising, and the
  // value stays.
  EXPECT_FALSE(reg.DeleteValue("v"));
  EXPECT_EQ(reg.ReadString("v"), "x");
}

TEST_F(RegistryTest, ListingAndDeleting) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\List\\beta", true));
  ASSERT_TRUE(reg.OpenKey("\\Software\\List\\Alpha\\Deep", true));
  ASSERT_TRUE(reg.OpenKey("\\Software\\List", false));
  reg.WriteInteger("b", 2);
  reg.WriteInteger("A", 1);
  TStringList keys, values;
  // The stale entry is absent from the expected list, so GetKeyNames must replace the list's
  // contents rather than add to them.
  keys.Add("stale line");
  reg.GetKeyNames(keys);
  reg.GetValueNames(values);
  // The names come out ordered without regard to case: "Alpha" before "beta", and "A" before "b".
  EXPECT_EQ(keys.ToVector(), (std::vector<String>{"Alpha", "beta"}));
  EXPECT_EQ(values.ToVector(), (std::vector<String>{"A", "b"}));

  EXPECT_TRUE(reg.DeleteValue("a"));
  EXPECT_FALSE(reg.DeleteValue("a"));
  // Deleting "alpha" also removes its subkey Deep, and the name matches regardless of case.
  EXPECT_TRUE(reg.DeleteKey("alpha"));  // with its subkey
  EXPECT_FALSE(reg.DeleteKey("alpha"));
  reg.GetKeyNames(keys);
  EXPECT_EQ(keys.ToVector(), std::vector<String>{"beta"});
  // Deleting the current key closes it.
  EXPECT_TRUE(reg.DeleteKey("\\Software\\List"));
  EXPECT_EQ(reg.CurrentKey(), 0u);
  EXPECT_FALSE(reg.KeyExists("Software\\List"));
}

TEST_F(RegistryTest, ProcessorSpeedReadsAsAnInteger) {
  // The registry is opened with KEY_QUERY_VALUE access only, which is enough for read-only opens
  // and reads.
  TRegistry reg(KEY_QUERY_VALUE);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"));
  EXPECT_GT(reg.ReadInteger("~MHz"), 0);
  EXPECT_FALSE(reg.ReadString("ProcessorNameString").empty());
}

}  // namespace
}  // namespace vozez
