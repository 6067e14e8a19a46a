// The report sections of the exception log (unit LogError): multi-line
// texts that describe the application and the machine, computed afresh from
// a set of facts (TQZReportFacts) each time they are asked for.
// TQZReportSections formats them; the facts of the running system come from
// SystemReportFacts(), and tests or other hosts may supply their own.
// Include "exceptionlog/LogError.h" for the component that uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/System.h"
#include "platform/SystemInfo.h"

namespace vozez {

/// The separator line that opens a section in the text form.
inline constexpr const char* kQZSeparatorLine = "======\r\n";

/// What the map file reader found for the exception address.
struct TQZSourcePosition {
  /// False until an address was analysed.
  bool Analyzed = false;
  String UnitName;
  String MethodName;
  /// 0 (or less) when no line is known.
  int LineNumber = 0;
};

/// The screen's active form and control, as the report shows them.
struct TQZActiveControlFacts {
  bool HasActiveForm = false;
  String ActiveFormName;
  /// Caption of the active custom form (ordinarily the active form).
  String ActiveCustomFormCaption;
  bool HasActiveControl = false;
  String ActiveControlName;
};

/// One display adapter.
struct TQZDisplayDeviceFacts {
  String DeviceName;
  String DeviceString;
};

/// The facts that the report sections show. Every call reads afresh.
/// Implementations that read the application or the screen are main thread
/// only.
class TQZReportFacts {
 public:
  virtual ~TQZReportFacts() = default;

  /// The computer name, or nothing when it cannot be read.
  virtual std::optional<String> ComputerName() const = 0;
  /// Characters of the user name plus a terminator; 0 when there is none.
  virtual std::size_t UserNameLength() const = 0;
  /// The user name when it (with a terminator) fits in `capacity`
  /// characters; nothing when it cannot be read or does not fit.
  virtual std::optional<String> UserName(std::size_t capacity) const = 0;
  virtual platform::MemoryStatus MemoryStatus() const = 0;
  virtual platform::OSVersionInfo OSVersion() const = 0;
  virtual std::uint16_t ProcessorLevel() const = 0;
  /// The processor speed in MHz from the registry key
  /// "HARDWARE\DESCRIPTION\System\CentralProcessor\0" (value "~MHz"), or
  /// nothing when the key does not open. Raises ERegistryException when the
  /// key opens without an integer "~MHz".
  virtual std::optional<int> ProcessorSpeedMHz() const = 0;
  /// The application's executable path, title and command-line parameters
  /// (1 to ParamCount; the program path is not among them).
  virtual String ExeName() const = 0;
  virtual String Title() const = 0;
  virtual std::vector<String> Parameters() const = 0;
  virtual TQZActiveControlFacts ActiveControl() const = 0;
  /// The display adapters in enumeration order.
  virtual std::vector<TQZDisplayDeviceFacts> DisplayDevices() const = 0;
};

/// The facts of this process and machine: the platform layer, the registry,
/// the host application and screen, and the UI backend. Main thread only.
const TQZReportFacts& SystemReportFacts();

/// Formats the report sections from `facts`, in the text form (each section
/// with content opens with the separator line) or the XML form (none does).
/// No section ends with a line break, except as noted. Holds a reference to
/// `facts`, which must outlive it.
class TQZReportSections {
 public:
  TQZReportSections(const TQZReportFacts& facts, bool textForm) : facts_(facts), text_(textForm) {}

  /// "\r\n" then "Unit: ...\r\n", "Procedure: ...\r\n" and "Line No: n" for
  /// what was found; empty when nothing was analysed. Never a separator.
  static String GetFormattedSource(const TQZSourcePosition& pos);
  /// Executable path, title and, when there are any, the parameters.
  String GetApplicationDetails() const;
  /// Active form and control; empty when there is neither.
  String GetActiveControlDetails() const;
  /// Computer name and user name; ends with "\r\n" when there is no user name.
  String GetComputerInfo() const;
  /// Seven lines of memory figures in whole kilobytes and percent.
  String GetMemoryInfo() const;
  /// Operating system name and build; empty for an unknown platform id.
  String GetOSInfo() const;
  /// Processor type; with `includeSpeed`, a further line "Speed: n MHz" when
  /// the registry knows the speed. May raise ERegistryException then.
  String GetCPUInfo(bool includeSpeed) const;
  /// One line per display adapter; empty when there is none.
  String GetVideoCardInfo() const;

 private:
  String Open(const String& content) const;
  const TQZReportFacts& facts_;
  bool text_;
};

}  // namespace vozez
