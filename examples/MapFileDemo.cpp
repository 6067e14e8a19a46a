// Map file section: resolves an address in one of the demo's own functions
// through the demo's map (written beside vozez-demo by vozez-mapgen).
#include <cstdio>
#include <iostream>

#include "Demo.h"
#include "exceptionlog/QZMapFile.h"
#include "host/Modules.h"

namespace {

[[gnu::noinline, gnu::noipa]] const void* ReturnAddress() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

// The function whose address the section resolves.
[[gnu::noinline, gnu::noipa]] const void* DemoFaultSite(int* line) {
  const void* here = ReturnAddress(); *line = __LINE__;
  return static_cast<const char*>(here) - 1;  // inside the call
}

}  // namespace

VOZEZ_DEMO_SECTION(70, "Map file: address to unit, procedure and line") {
  int line = 0;
  const void* address = DemoFaultSite(&line);
  const vozez::String mapName = vozez::ChangeFileExt(vozez::ModuleFileName(address), ".map");
  std::cout << "Map file:  " << mapName << (vozez::FileExists(mapName) ? "" : "  (missing: built without vozez-mapgen?)")
            << '\n';

  vozez::TQZMapFile map;
  map.SetMapFileName(mapName);
  map.SetMapFileBase(vozez::CodeBase());
  map.LoadExceptionData(address);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p (code base %#zx, map offset %#zx)", address,
                static_cast<std::size_t>(vozez::CodeBase()), static_cast<std::size_t>(map.ExceptAddress()));
  std::cout << "Address:   " << buf << '\n'
            << "Unit:      " << map.ExceptUnitName() << '\n'
            << "Procedure: " << map.ExceptMethodName() << '\n'
            << "Line:      " << map.ExceptLineNumber() << "  (the call is on line " << line << ")\n";

  vozez::TStringList units;
  map.LoadUnitNames(&units);
  std::cout << "The map lists " << units.Count() << " segment lines; the first units:";
  for (int i = 0, shown = 0; i < units.Count() && shown < 5; ++i)
    if (!units[i].empty()) {
      std::cout << ' ' << units[i];
      ++shown;
    }
  std::cout << '\n';
}
