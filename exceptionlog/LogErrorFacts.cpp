// The facts of the running system that the report sections show.
#include "exceptionlog/LogErrorSections.h"
#include "host/Forms.h"
#include "host/Registry.h"
#include "host/ui/Backend.h"
#include "platform/Process.h"

namespace vozez {

namespace {

// The facts that cannot change while the program runs (the computer and
// user name, the system version, the processor level, the program's path)
// are read once, on first use; the rest at each report. Main thread only, as the reports.
class TSystemReportFacts final : public TQZReportFacts {
 public:
  std::optional<String> ComputerName() const override {
    static const std::optional<String> name = [] {
      String n;
      return platform::GetComputerName(n) == 0 ? std::optional<String>(n) : std::nullopt;
    }();
    return name;
  }
  std::size_t UserNameLength() const override {
    const std::optional<String>& name = User();
    return name ? platform::NameLength(*name) + 1 : 0;
  }
  std::optional<String> UserName(std::size_t capacity) const override {
    const std::optional<String>& name = User();
    if (!name || platform::NameLength(*name) + 1 > capacity) return std::nullopt;
    return name;
  }
  platform::MemoryStatus MemoryStatus() const override {
    platform::MemoryStatus m;
    platform::GlobalMemoryStatus(m);  // zeroed figures when unreadable
    return m;
  }
  platform::OSVersionInfo OSVersion() const override {
    static const platform::OSVersionInfo version = platform::GetOSVersion();
    return version;
  }
  std::uint16_t ProcessorLevel() const override {
    static const std::uint16_t level = platform::GetProcessorLevel();
    return level;
  }
  std::optional<int> ProcessorSpeedMHz() const override {
    TRegistry reg(KEY_QUERY_VALUE);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) return std::nullopt;
    const int mhz = reg.ReadInteger("~MHz");  // raises when the value is missing
    reg.CloseKey();
    return mhz;
  }
  // The program's path is read once; while it cannot be read, the
  // application's answer (its first argument) is asked each time.
  String ExeName() const override {
    static const std::optional<String> path = [] {
      String p;
      return platform::GetExecutablePath(p) == 0 ? std::optional<String>(p) : std::nullopt;
    }();
    return path ? *path : Application()->ExeName();
  }
  String Title() const override { return Application()->Title(); }
  std::vector<String> Parameters() const override {
    std::vector<String> params;
    const int count = Application()->ParamCount();
    for (int i = 1; i <= count; ++i) params.push_back(Application()->ParamStr(i));
    return params;
  }
  TQZActiveControlFacts ActiveControl() const override {
    TQZActiveControlFacts a;
    if (TForm* form = Screen()->ActiveForm()) {
      a.HasActiveForm = true;
      a.ActiveFormName = form->Name();
      const TCustomForm* custom = Screen()->ActiveCustomForm();
      a.ActiveCustomFormCaption = custom ? custom->Caption() : String();
    }
    if (const TControl* control = Screen()->ActiveControl()) {
      a.HasActiveControl = true;
      a.ActiveControlName = control->Name();
    }
    return a;
  }
  std::vector<TQZDisplayDeviceFacts> DisplayDevices() const override {
    std::vector<TQZDisplayDeviceFacts> devices;
    for (const ui::DisplayDevice& d : ui::Current().DisplayDevices())
      devices.push_back({d.DeviceName, d.DeviceString});
    return devices;
  }

 private:
  static const std::optional<String>& User() {
    static const std::optional<String> name = [] {
      String n;
      return platform::GetUserName(n) == 0 ? std::optional<String>(n) : std::nullopt;
    }();
    return name;
  }
};

}  // namespace

const TQZReportFacts& SystemReportFacts() {
  static const TSystemReportFacts facts;
  return facts;
}

}  // namespace vozez
