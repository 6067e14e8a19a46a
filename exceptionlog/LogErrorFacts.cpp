// The facts of the running system that the report sections show.
#include "exceptionlog/LogErrorSections.h"
#include "host/Forms.h"
#include "host/Registry.h"
#include "host/ui/Backend.h"

namespace vozez {

namespace {

class TSystemReportFacts final : public TQZReportFacts {
 public:
  std::optional<String> ComputerName() const override {
    String name;
    if (platform::GetComputerName(name) != 0) return std::nullopt;
    return name;
  }
  // The length query reads the name once; the read that follows it takes
  // that same name, so both answer for one moment.
  std::size_t UserNameLength() const override {
    queried_.reset();
    String name;
    if (platform::GetUserName(name) != 0) return 0;
    queried_ = name;
    return platform::NameLength(name) + 1;
  }
  std::optional<String> UserName(std::size_t capacity) const override {
    String name;
    if (queried_) {
      name = std::move(*queried_);
      queried_.reset();
    } else if (platform::GetUserName(name) != 0) {
      return std::nullopt;
    }
    if (platform::NameLength(name) + 1 > capacity) return std::nullopt;
    return name;
  }
  platform::MemoryStatus MemoryStatus() const override {
    platform::MemoryStatus m;
    platform::GlobalMemoryStatus(m);  // zeroed figures when unreadable
    return m;
  }
  platform::OSVersionInfo OSVersion() const override { return platform::GetOSVersion(); }
  std::uint16_t ProcessorLevel() const override { return platform::GetProcessorLevel(); }
  std::optional<int> ProcessorSpeedMHz() const override {
    TRegistry reg(KEY_QUERY_VALUE);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) return std::nullopt;
    const int mhz = reg.ReadInteger("~MHz");  // raises when the value is missing
    reg.CloseKey();
    return mhz;
  }
  String ExeName() const override { return Application()->ExeName(); }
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
  mutable std::optional<String> queried_;
};

}  // namespace

const TQZReportFacts& SystemReportFacts() {
  static const TSystemReportFacts facts;
  return facts;
}

}  // namespace vozez
