// The report sections of the exception log.
#include <memory>

#include "exceptionlog/LogErrorSections.h"
#include "host/SysUtils.h"

namespace vozez {

namespace {

constexpr const char* kCRLF = "\r\n";

// Whole kilobytes: the byte count shifted right by 10.
String Kb(std::uint64_t bytes) { return std::to_string(bytes >> 10) + " Kb"; }

// The name of a Windows 9x version (platform id 1), or empty.
String Windows9xName(const platform::OSVersionInfo& v) {
  // The service-pack text is trimmed before comparing, so " B " still counts as OSR 2.
  const String csd = Trim(v.CSDVersion);
  // Minor versions 0 to 9 count as Windows 95 and 10 to 89 as Windows 98; any minor above 90 gives
  // an empty name.
  if (v.MinorVersion <= 9) return csd == "B" ? "Microsoft Windows 95 OSR 2" : "Microsoft Windows 95";
  if (v.MinorVersion <= 89) return csd == "A" ? "Microsoft Windows 98 SE" : "Microsoft Windows 98";
  if (v.MinorVersion == 90) return "Microsoft Winsows ME";
  return {};
}

// The name of a Windows NT version (platform id 2), or empty.
String WindowsNTName(const platform::OSVersionInfo& v) {
  struct Row {
    std::uint32_t major;
    int minor;  // -1: any
    const char* name;
  };
  // The first matching row wins; minor -1 matches every minor, so 4.0 and 4.5 both give NT 4.0.
  static const Row kRows[] = {
      {4, -1, "Microsoft Windows NT 4.0"}, {5, 0, "Microsoft Windows 2000"},
      {5, 1, "Microsoft Windows XP"},      {5, 2, "Microsoft Windows 2003"},
      {6, 0, "Windows Vista"},             {6, 1, "Windows 7"},
      {6, 2, "Windows 8"},                 {6, 3, "Windows 8.1"},
      {10, 0, "Windows 10"},
  };
  for (const Row& r : kRows) {
    if (r.major == v.MajorVersion && (r.minor < 0 || static_cast<std::uint32_t>(r.minor) == v.MinorVersion))
      return r.name;
  }
  // With no matching row the name is empty, and GetOSInfo then shows only "(build n)".
  return {};
}

}  // namespace

String TQZReportSections::Open(const String& content) const {
  // Only the text form puts a separator before non-empty content; empty content stays empty, so an
  // absent section adds nothing.
  return text_ && !content.empty() ? kQZSeparatorLine + content : content;
}

String TQZReportSections::GetFormattedSource(const TQZSourcePosition& pos) {
  if (!pos.Analyzed) return {};
  String s = kCRLF;
  if (!pos.UnitName.empty()) s += "Unit: " + pos.UnitName + kCRLF;
  if (!pos.MethodName.empty()) s += "Procedure: " + pos.MethodName + kCRLF;
  // A line number of 0 or less is left out, and the last present item carries no trailing break.
  if (pos.LineNumber > 0) s += "Line No: " + std::to_string(pos.LineNumber);
  return s;
}

String TQZReportSections::GetApplicationDetails() const {
  String s = "EXE file name: " + facts_.ExeName() + kCRLF + "Application Title:" + facts_.Title();
  const std::vector<String> params = facts_.Parameters();
  if (!params.empty()) {
    s += kCRLF;
    s += "Parameters: ";
    // Each parameter goes on its own line after the "Parameters: " label.
    for (const String& p : params) s += kCRLF + p;
  }
  return Open(s);
}

String TQZReportSections::GetActiveControlDetails() const {
  const TQZActiveControlFacts a = facts_.ActiveControl();
  String s;
  // The caption follows the form name after ", " even when it is empty.
  if (a.HasActiveForm) s = "Active Form: " + a.ActiveFormName + ", " + a.ActiveCustomFormCaption;
  if (a.HasActiveControl) {
    if (!s.empty()) s += kCRLF;
    s += "Active Control: " + a.ActiveControlName;
  }
  return Open(s);
}

String TQZReportSections::GetComputerInfo() const {
  // A buffer of the longest computer name and a terminator: a longer name
  // cannot be read, and the text ends at the first terminator.
  String computer;
  // A name longer than the buffer limit is dropped, leaving "Computer: " with no name.
  if (std::optional<String> name = facts_.ComputerName();
      name && platform::NameLength(*name) <= platform::kMaxComputerNameLength) {
    // The name is cut at its first NUL character, so any characters after it never appear.
    computer = name->substr(0, name->find('\0'));
  }
  // This break is always added, so the section ends with "\r\n" whenever no user name follows.
  String s = "Computer: " + computer + kCRLF;
  // A length of 0 means there is no user name, and UserName is then not called.
  if (std::size_t length = facts_.UserNameLength(); length > 0) {
    if (std::optional<String> user = facts_.UserName(length)) s += "User Name: " + *user;
  }
  return Open(s);
}

String TQZReportSections::GetMemoryInfo() const {
  const platform::MemoryStatus m = facts_.MemoryStatus();
  String s;
  s += "Total pagefile: " + Kb(m.TotalPageFile) + kCRLF;
  s += "Available pagefile: " + Kb(m.AvailPageFile) + kCRLF;
  s += "Total virtual memory: " + Kb(m.TotalVirtual) + kCRLF;
  s += "Available virtual memory: " + Kb(m.AvailVirtual) + kCRLF;
  s += "Total memory: " + Kb(m.TotalPhys) + kCRLF;
  s += "Available memory: " + Kb(m.AvailPhys) + kCRLF;
  // MemoryLoad is already a percentage and is printed without any conversion.
  s += "Memory in use: " + std::to_string(m.MemoryLoad) + "%";
  return Open(s);
}

String TQZReportSections::GetOSInfo() const {
  const platform::OSVersionInfo v = facts_.OSVersion();
  String s;
  if (v.PlatformId == platform::VER_PLATFORM_WIN32_WINDOWS) {
    // On the 9x platform only the low 16 bits of the build are shown, for example 0x040A0457 gives
    // "(build 1111)".
    s = Windows9xName(v) + "(build " + std::to_string(v.BuildNumber & 0xFFFF) + ")";
  } else if (v.PlatformId == platform::VER_PLATFORM_WIN32_NT) {
    s = WindowsNTName(v) + "(build " + std::to_string(v.BuildNumber) + ")";
  }
  // An unknown platform id leaves s empty, so the section is empty and has no separator.
  return Open(s);
}

String TQZReportSections::GetCPUInfo(bool includeSpeed) const {
  String s;
  switch (const std::uint16_t level = facts_.ProcessorLevel()) {
    case 3: s = "80386"; break;
    case 4: s = "80486"; break;
    case 5: s = "Pentium"; break;
    case 6: s = "Pentium Pro"; break;
    // Unknown levels are shown as their number, for example level 15 gives "15".
    default: s = std::to_string(level); break;
  }
  // The separator is placed before the processor type, so the speed line follows it within the
  // same section.
  s = Open(s);
  if (includeSpeed) {
    // A whole number of MHz, shown without a decimal part.
    if (std::optional<int> mhz = facts_.ProcessorSpeedMHz()) s += kCRLF + ("Speed: " + std::to_string(*mhz)) + " MHz";
  }
  return s;
}

String TQZReportSections::GetVideoCardInfo() const {
  String s;
  for (const TQZDisplayDeviceFacts& d : facts_.DisplayDevices()) {
    // Line breaks go only between devices, so no device line ends with one.
    if (!s.empty()) s += kCRLF;
    s += "Device: " + d.DeviceName + "  Name: " + d.DeviceString;
  }
  return Open(s);
}

}  // namespace vozez
