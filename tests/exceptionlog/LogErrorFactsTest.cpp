// The report sections read from the running system: platform, registry,
// application, screen and UI backend.
#include <gtest/gtest.h>

#include <regex>

#include "exceptionlog/LogError.h"
#include "host/Registry.h"
#include "host/StdCtrls.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// Registry key whose "~MHz" value the speed line of GetCPUInfo(true) is compared against; the
// processor test reads this value, deletes it and writes it back.
const char* const kCPUKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

class SystemFactsTest : public ::testing::Test {
 protected:
  // Clears the current UI backend before each test, so the sections that read forms, focus and
  // displays start from the same state.
  void SetUp() override { ui::SetCurrent(nullptr); }
  // Constructing the log installs it as Application's OnException (shown in LogErrorTest);
  // clearing it here stops a later test from reaching a handler bound to this fixture's destroyed
  // log.
  void TearDown() override { Application()->SetOnException(nullptr); }
  TQZExceptionLog log_{nullptr};
};

TEST_F(SystemFactsTest, ComputerUserMemoryAndOperatingSystem) {
  String computer, user;
  ASSERT_EQ(platform::GetComputerName(computer), 0);
  String expected = "======\r\nComputer: " + computer + "\r\n";
  // The user line is expected only when the platform name read succeeds; the section then ends
  // right after the name, with no line break.
  if (platform::GetUserName(user) == 0) expected += "User Name: " + user;
  EXPECT_EQ(log_.GetComputerInfo(), expected);

  const String memory = log_.GetMemoryInfo();
  // Every figure is a whole number of Kb; the virtual and physical totals and the available
  // virtual memory must be non-zero, and the load is a percentage from 0 to 100.
  EXPECT_TRUE(std::regex_match(memory, std::regex("======\r\n"
                                                  "Total pagefile: [0-9]+ Kb\r\n"
                                                  "Available pagefile: [0-9]+ Kb\r\n"
                                                  "Total virtual memory: [1-9][0-9]* Kb\r\n"
                                                  "Available virtual memory: [1-9][0-9]* Kb\r\n"
                                                  "Total memory: [1-9][0-9]* Kb\r\n"
                                                  "Available memory: [0-9]+ Kb\r\n"
                                                  "Memory in use: ([0-9]|[1-9][0-9]|100)%")))
      << memory;
  // No platform id of the Windows families: no OS section in either form.
  EXPECT_EQ(log_.GetOSInfo(), "");
  // The XML form still gives an empty OS section.
  log_.SetFormatting(qzlfXML);
  EXPECT_EQ(log_.GetOSInfo(), "");
  // The figures move between two reads: compare the labels only.
  const auto labels = [](const String& text) { return std::regex_replace(text, std::regex("[0-9]+"), "N"); };
  // substr(8) drops the eight-character "======\r\n" that only the text form has; digits become
  // "N" in both texts because the figures change between the two reads.
  EXPECT_EQ(labels(log_.GetMemoryInfo()), labels(memory.substr(8)));
}

TEST_F(SystemFactsTest, ProcessorTypeAndSpeedFromTheRegistry) {
  const String type = log_.GetCPUInfo(false);
  // The type section starts with the separator and has no line break after it: one line, with no
  // speed line when false is passed.
  EXPECT_EQ(type.rfind("======\r\n", 0), 0u);
  EXPECT_EQ(type.find("\r\n", 8), String::npos) << type;

  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kCPUKey, true));
  // 2400 is written only when the value is missing, so the expected speed can always be read back.
  if (!reg.ValueExists("~MHz")) reg.WriteInteger("~MHz", 2400);
  const int mhz = reg.ReadInteger("~MHz");
  // Example: a type section "======\r\nPentium Pro" with mhz 2400 must become "======\r\nPentium
  // Pro\r\nSpeed: 2400 MHz".
  EXPECT_EQ(log_.GetCPUInfo(true), type + "\r\nSpeed: " + std::to_string(mhz) + " MHz");

  // A key without the value: the registry read raises.
  ASSERT_TRUE(reg.DeleteValue("~MHz"));
  // The exception from the missing value leaves GetCPUInfo; it is not turned into a section
  // without the speed line.
  EXPECT_THROW(log_.GetCPUInfo(true), ERegistryException);
  // Puts back the value read above, so the key holds the same speed as before the delete.
  reg.WriteInteger("~MHz", mhz);
}

TEST_F(SystemFactsTest, ApplicationFormControlAndDisplays) {
  Application()->SetTitle("Orders");
  Application()->SetCommandLine({"/opt/orders", "/verbose", "stock list.csv"});
  // Each command-line element after the first gets its own line after "Parameters: "; the first
  // element (the program path) is not listed, and "stock list.csv" stays one parameter.
  EXPECT_EQ(log_.GetApplicationDetails(), "======\r\nEXE file name: " + Application()->ExeName() +
                                              "\r\nApplication Title:Orders\r\nParameters: \r\n/verbose\r\nstock list.csv");
  Application()->SetCommandLine({"/opt/orders"});
  // With only the program path, there is no Parameters line at all.
  EXPECT_EQ(log_.GetApplicationDetails(),
            "======\r\nEXE file name: " + Application()->ExeName() + "\r\nApplication Title:Orders");

  // No form is active, so the section is empty, without a separator.
  EXPECT_EQ(log_.GetActiveControlDetails(), "");
  {
    TForm form(nullptr);
    form.SetName("frmMain");
    form.SetCaption("Order entry");
    // The button is parented to the form so it can take focus; it is expected under its set name,
    // "btnOk", in the Active Control line.
    auto* edit = new TButton(&form);
    edit->SetName("btnOk");
    edit->SetParent(&form);
    form.Show();
    edit->SetFocus();
    EXPECT_EQ(log_.GetActiveControlDetails(), "======\r\nActive Form: frmMain, Order entry\r\nActive Control: btnOk");
  }
  // The form was destroyed at the end of the block, so no active form is found and the section is
  // empty again.
  EXPECT_EQ(log_.GetActiveControlDetails(), "");
  // The headless backend knows no display device.
  EXPECT_EQ(log_.GetVideoCardInfo(), "");
}

}  // namespace
}  // namespace vozez
