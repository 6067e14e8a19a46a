/*
 * Tests TQZReportSections on report facts the test sets itself: FakeFacts implements
 * TQZReportFacts from plain fields, so each section's exact text can be checked without reading
 * the running system. ExpectBothForms builds every section twice, once in the text form
 * (constructor flag true), which puts "======\r\n" before the body, and once in the XML form,
 * which gives the body alone; an empty section stays empty in both. GetFormattedSource is static
 * and is tested on source positions alone, without facts.
 */
#include <gtest/gtest.h>

#include "exceptionlog/LogErrorSections.h"
#include "host/SysUtils.h"

namespace vozez {
namespace {

using platform::OSVersionInfo;

// Facts set by the test, read back by the sections.
struct FakeFacts : TQZReportFacts {
  std::optional<String> computer = "WS042";
  std::optional<String> user = "operator";
  bool userReadFails = false;
  platform::MemoryStatus memory;
  OSVersionInfo os;
  std::uint16_t level = 6;
  std::optional<int> mhz;
  bool mhzRaises = false;
  String exe = "/opt/orders/orders";
  String title = "Orders";
  std::vector<String> params;
  TQZActiveControlFacts active;
  std::vector<TQZDisplayDeviceFacts> displays;

  std::optional<String> ComputerName() const override { return computer; }
  // The length counts one extra character after the name, or is 0 when there is no user; example
  // "operator": length 9, and UserName accepts any capacity of at least 9.
  std::size_t UserNameLength() const override { return user ? user->size() + 1 : 0; }
  std::optional<String> UserName(std::size_t capacity) const override {
    // userReadFails makes the read fail even though a name exists, as a failing platform call
    // would.
    if (userReadFails || !user || user->size() + 1 > capacity) return std::nullopt;
    return user;
  }
  platform::MemoryStatus MemoryStatus() const override { return memory; }
  OSVersionInfo OSVersion() const override { return os; }
  std::uint16_t ProcessorLevel() const override { return level; }
  std::optional<int> ProcessorSpeedMHz() const override {
    // Raises as the registry read does when the value has the wrong type; GetCPUInfo(true) is
    // expected to pass it on.
    if (mhzRaises) throw ERegistryException("Invalid data type for '~MHz'");
    return mhz;
  }
  String ExeName() const override { return exe; }
  String Title() const override { return title; }
  std::vector<String> Parameters() const override { return params; }
  TQZActiveControlFacts ActiveControl() const override { return active; }
  std::vector<TQZDisplayDeviceFacts> DisplayDevices() const override { return displays; }
};

const String kSep = "======\r\n";

// Expects `section` of the facts in the text form to be `text` and in the
// XML form to be `xml`.
template <class F>
void ExpectBothForms(const FakeFacts& facts, F section, const String& text, const String& xml) {
  // true selects the text form, false the XML form; each call builds a fresh TQZReportSections
  // over the same facts.
  EXPECT_EQ(section(TQZReportSections(facts, true)), text) << "text form";
  EXPECT_EQ(section(TQZReportSections(facts, false)), xml) << "XML form";
}

TEST(ReportSections, FormattedSourceReportsWhatTheReaderFound) {
  // The source text depends on the found flag and on which fields are set: not found gives nothing
  // even with every field filled, found with nothing gives just "\r\n", a line of 0 or below is
  // left out, and the Unit and Procedure items end with CRLF while Line No does not.
  struct Case {
    TQZSourcePosition pos;
    String expected;
  } cases[] = {
      {{false, "Main", "TfrmMain.btnSaveClick", 214}, ""},
      {{true, "", "", 0}, "\r\n"},
      {{true, "Main", "", 0}, "\r\nUnit: Main\r\n"},
      {{true, "", "TfrmMain.btnSaveClick", 0}, "\r\nProcedure: TfrmMain.btnSaveClick\r\n"},
      {{true, "Main", "TfrmMain.btnSaveClick", 214},
       "\r\nUnit: Main\r\nProcedure: TfrmMain.btnSaveClick\r\nLine No: 214"},
      {{true, "Main", "", -3}, "\r\nUnit: Main\r\n"},
      {{true, "", "", 1}, "\r\nLine No: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(TQZReportSections::GetFormattedSource(c.pos), c.expected);
  }
}

TEST(ReportSections, ApplicationDetailsWithAndWithoutParameters) {
  FakeFacts f;
  auto app = [](const TQZReportSections& s) { return s.GetApplicationDetails(); };
  const String body = "EXE file name: /opt/orders/orders\r\nApplication Title:Orders";
  // The XML form equals the text form without its separator.
  ExpectBothForms(f, app, kSep + body, body);
  f.params = {"/verbose", "stock.csv"};
  const String withParams = body + "\r\nParameters: \r\n/verbose\r\nstock.csv";
  ExpectBothForms(f, app, kSep + withParams, withParams);
  f.params = {""};  // an empty parameter still has its line
  ExpectBothForms(f, app, kSep + body + "\r\nParameters: \r\n", body + "\r\nParameters: \r\n");
  f.params.clear();
  // An empty title keeps its label, with nothing after the colon.
  f.title.clear();
  ExpectBothForms(f, app, kSep + "EXE file name: /opt/orders/orders\r\nApplication Title:",
                  "EXE file name: /opt/orders/orders\r\nApplication Title:");
}

TEST(ReportSections, ActiveControlDetailsForEachCombination) {
  struct Case {
    bool form, control;
    String expected;  // content without separator; empty for none
  } cases[] = {
      {false, false, ""},
      {true, false, "Active Form: frmMain, Orders"},
      {false, true, "Active Control: edtCustomer"},
      {true, true, "Active Form: frmMain, Orders\r\nActive Control: edtCustomer"},
  };
  auto ctl = [](const TQZReportSections& s) { return s.GetActiveControlDetails(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeFacts f;
    // Fields in order: form found, form name, form caption, control found, control name.
    f.active = {c.form, "frmMain", "Orders", c.control, "edtCustomer"};
    // An empty expectation stands for no section in either form; otherwise the text form adds the
    // separator.
    ExpectBothForms(f, ctl, c.expected.empty() ? "" : kSep + c.expected, c.expected);
  }
}

TEST(ReportSections, ComputerInfoNamesAndMissingUser) {
  struct Case {
    std::optional<String> computer;
    std::optional<String> user;
    bool userReadFails;
    String expected;  // without separator
  } cases[] = {
      {"WS042", "operator", false, "Computer: WS042\r\nUser Name: operator"},
      {"ABCDEFGHIJKLMNO", "operator", false, "Computer: ABCDEFGHIJKLMNO\r\nUser Name: operator"},
      // 16 characters do not fit the name buffer: the value is empty.
      {"ABCDEFGHIJKLMNOP", "operator", false, "Computer: \r\nUser Name: operator"},
      // Fifteen characters of which some take several bytes still fit.
      {"\xC3\x84" "BCDEFGHIJKLMN\xC3\x96", "op", false,
       "Computer: \xC3\x84" "BCDEFGHIJKLMN\xC3\x96\r\nUser Name: op"},
      {std::nullopt, "operator", false, "Computer: \r\nUser Name: operator"},
      {"WS042", std::nullopt, false, "Computer: WS042\r\n"},
      {"WS042", "operator", true, "Computer: WS042\r\n"},
      {std::nullopt, std::nullopt, false, "Computer: \r\n"},
  };
  auto comp = [](const TQZReportSections& s) { return s.GetComputerInfo(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeFacts f;
    f.computer = c.computer;
    f.user = c.user;
    f.userReadFails = c.userReadFails;
    ExpectBothForms(f, comp, kSep + c.expected, c.expected);
  }
}

TEST(ReportSections, MemoryInfoInWholeKilobytes) {
  FakeFacts f;
  // Bytes are divided by 1024 rounding down: 1023 gives 0, 1024 and 2047 give 1; 2^47 - 4096 bytes
  // give 2^37 - 4 = 137438953468 Kb, and 16 << 30 bytes give 16777216 Kb.
  f.memory.TotalPageFile = 1023;                           // below 1024 bytes
  f.memory.AvailPageFile = 1024;                           // exactly 1 Kb
  f.memory.TotalVirtual = (std::uint64_t{1} << 47) - 4096;  // beyond 32 bits
  f.memory.AvailVirtual = 2047;
  f.memory.TotalPhys = std::uint64_t{16} << 30;
  f.memory.AvailPhys = 0;
  f.memory.MemoryLoad = 47;
  const String body =
      "Total pagefile: 0 Kb\r\n"
      "Available pagefile: 1 Kb\r\n"
      "Total virtual memory: 137438953468 Kb\r\n"
      "Available virtual memory: 1 Kb\r\n"
      "Total memory: 16777216 Kb\r\n"
      "Available memory: 0 Kb\r\n"
      "Memory in use: 47%";
  ExpectBothForms(f, [](const TQZReportSections& s) { return s.GetMemoryInfo(); }, kSep + body, body);
  // The largest 64-bit value, 2^64 - 1 bytes, gives 2^54 - 1 = 18014398509481983 Kb, so the
  // division neither overflows nor truncates to 32 bits.
  f.memory.TotalVirtual = ~std::uint64_t{0};
  f.memory.MemoryLoad = 100;
  String text = TQZReportSections(f, true).GetMemoryInfo();
  EXPECT_NE(text.find("Total virtual memory: 18014398509481983 Kb\r\n"), String::npos);
  // 21 characters are "\r\n" plus "Memory in use: 100%": the load is the last line and has no line
  // break after it.
  EXPECT_EQ(text.substr(text.size() - 21), "\r\nMemory in use: 100%");
}

TEST(ReportSections, OSInfoForEveryRowOfTheTable) {
  struct Case {
    std::uint32_t id, major, minor, build;
    const char* csd;
    String expected;  // without separator
  } cases[] = {
      {1, 4, 0, 0x04000457, "", "Microsoft Windows 95(build 1111)"},
      {1, 4, 3, 1212, " B ", "Microsoft Windows 95 OSR 2(build 1212)"},
      {1, 4, 9, 1212, "b", "Microsoft Windows 95(build 1212)"},
      {1, 4, 10, 0x040A07CE, " A ", "Microsoft Windows 98 SE(build 1998)"},
      {1, 4, 10, 1998, "\tA\r\n", "Microsoft Windows 98 SE(build 1998)"},
      {1, 4, 10, 1998, "", "Microsoft Windows 98(build 1998)"},
      {1, 4, 89, 2222, "AA", "Microsoft Windows 98(build 2222)"},
      {1, 4, 90, 3000, "A", "Microsoft Winsows ME(build 3000)"},
      {1, 4, 91, 3000, "", "(build 3000)"},
      {2, 4, 0, 1381, "Service Pack 6", "Microsoft Windows NT 4.0(build 1381)"},
      {2, 4, 7, 1381, "", "Microsoft Windows NT 4.0(build 1381)"},
      {2, 5, 0, 2195, "", "Microsoft Windows 2000(build 2195)"},
      {2, 5, 1, 2600, "", "Microsoft Windows XP(build 2600)"},
      {2, 5, 2, 3790, "", "Microsoft Windows 2003(build 3790)"},
      {2, 6, 0, 6002, "", "Windows Vista(build 6002)"},
      {2, 6, 1, 7601, "", "Windows 7(build 7601)"},
      {2, 6, 2, 9200, "", "Windows 8(build 9200)"},
      {2, 6, 3, 9600, "", "Windows 8.1(build 9600)"},
      {2, 10, 0, 19045, "", "Windows 10(build 19045)"},
      {2, 10, 0, 0x80000001u, "", "Windows 10(build 2147483649)"},  // the whole number
      {2, 6, 4, 9841, "", "(build 9841)"},
      {2, 11, 0, 22631, "", "(build 22631)"},
      {2, 5, 3, 1, "", "(build 1)"},
      {0, 3, 10, 1, "", ""},
      {3, 5, 0, 1, "", ""},
      {platform::VER_PLATFORM_POSIX, 6, 1, 0, "6.1.0-18-amd64", ""},
  };
  auto os = [](const TQZReportSections& s) { return s.GetOSInfo(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " / id " + std::to_string(c.id) + " " + std::to_string(c.major) + "." +
                 std::to_string(c.minor));
    FakeFacts f;
    // Fields in order: platform id, major, minor, build, service string.
    f.os = {c.id, c.major, c.minor, c.build, c.csd};
    ExpectBothForms(f, os, c.expected.empty() ? "" : kSep + c.expected, c.expected);
  }
}

TEST(ReportSections, CPUInfoLevelsAndSpeed) {
  struct Case {
    std::uint16_t level;
    String expected;
  } cases[] = {{3, "80386"}, {4, "80486"}, {5, "Pentium"}, {6, "Pentium Pro"},
               {23, "23"},   {0, "0"},     {2, "2"},       {65535, "65535"}};
  auto cpu = [](const TQZReportSections& s) { return s.GetCPUInfo(false); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeFacts f;
    f.level = c.level;
    // A speed is present but not asked for, so no speed line appears.
    f.mhz = 2400;  // not asked for
    ExpectBothForms(f, cpu, kSep + c.expected, c.expected);
  }
  FakeFacts f;
  auto cpuWithSpeed = [](const TQZReportSections& s) { return s.GetCPUInfo(true); };
  // With no speed, the section is the type alone.
  ExpectBothForms(f, cpuWithSpeed, kSep + "Pentium Pro", "Pentium Pro");  // the key did not open
  f.mhz = 2400;
  ExpectBothForms(f, cpuWithSpeed, kSep + "Pentium Pro\r\nSpeed: 2400 MHz", "Pentium Pro\r\nSpeed: 2400 MHz");
  f.mhzRaises = true;
  // The exception thrown by the facts passes through GetCPUInfo unchanged.
  EXPECT_THROW(TQZReportSections(f, true).GetCPUInfo(true), ERegistryException);
}

TEST(ReportSections, VideoCardInfoForZeroOneAndTwoAdapters) {
  FakeFacts f;
  auto video = [](const TQZReportSections& s) { return s.GetVideoCardInfo(); };
  // No display devices: no section in either form.
  ExpectBothForms(f, video, "", "");
  f.displays.push_back({"\\\\.\\DISPLAY1", "Display Adapter"});
  // Two spaces separate the device from "Name:"; devices are joined by CRLF, and an empty name
  // keeps its label.
  const String one = "Device: \\\\.\\DISPLAY1  Name: Display Adapter";
  ExpectBothForms(f, video, kSep + one, one);
  f.displays.push_back({"\\\\.\\DISPLAY2", ""});
  const String two = one + "\r\nDevice: \\\\.\\DISPLAY2  Name: ";
  ExpectBothForms(f, video, kSep + two, two);
}

}  // namespace
}  // namespace vozez
