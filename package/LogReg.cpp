#include "package/LogReg.h"

#include <algorithm>

#include "applog/LogApp.h"
#include "checks/QZLChecks.h"
#include "datasetlog/LogDS.h"
#include "exceptionlog/LogError.h"
#include "host/Classes.h"
#include "host/Resources.h"
#include "host/SysUtils.h"
#include "monitors/LogFile.h"
#include "monitors/LogNT.h"
#include "monitors/LogRegistry.h"

namespace vozez {

namespace {

// The palette in the package's order. A component unit that joins the
// package adds its include above and its row here, in its place.
TClass const* PaletteClasses(std::size_t& count) {
  static TClass const classes[] = {
      &TQZExceptionLog::StaticClass(),
      &TQZAppLog::StaticClass(),
      &TQZDatasetLog::StaticClass(),
      &TQZFileLog::StaticClass(),
      &TQZNTEventLog::StaticClass(),
      &TQZRegistryLog::StaticClass(),
      &TQZLCheckProcessor::StaticClass(),
  };
  count = std::size(classes);
  return classes;
}

// Palette images of the package: one per component in palette order, and an
// image for which no class is registered.
constexpr const char* kPaletteBitmaps[] = {
    "TQZEXCEPTIONLOG", "TQZAPPLOG", "TQZDATASETLOG", "TQZFILELOG",
    "TQZNTEVENTLOG", "TQZREGISTRYLOG", "TQZLCHECKPROCESSOR", "TQZSHELLLOG",
};

}  // namespace

std::vector<TClass> PackageComponentClasses() {
  std::size_t n = 0;
  TClass const* classes = PaletteClasses(n);
  return {classes, classes + n};
}

void Register() {
  const std::vector<TPaletteEntry> present = PaletteEntries();
  for (TClass cls : PackageComponentClasses()) {
    const bool there = std::any_of(present.begin(), present.end(), [&](const TPaletteEntry& e) {
      return e.Class == cls && e.Page == kPalettePage;
    });
    if (!there) RegisterComponents(kPalettePage, {cls});
  }
}

std::vector<String> PaletteBitmapNames() { return {std::begin(kPaletteBitmaps), std::end(kPaletteBitmaps)}; }

String PackageDescription() {
  const auto bytes = FindResource("DESCRIPTION");
  return Utf16LEToUtf8(bytes.data(), bytes.size());
}

}  // namespace vozez
