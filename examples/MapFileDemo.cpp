// Map file section: resolves an address in one of the demo's own functions,
// and the throw site of an exception, through the demo's map (written beside
// vozez-demo by vozez-mapgen).
#include <cstdio>
#include <iostream>

#include "Demo.h"
#include "exceptionlog/QZMapFile.h"
#include "host/Modules.h"

namespace {

// Kept out of line and out of inter-procedural changes, so the addresses the
// section resolves are those of these functions (clang has no noipa).
#if defined(__clang__)
#define VOZEZ_DEMO_OUT_OF_LINE [[gnu::noinline]]
#else
#define VOZEZ_DEMO_OUT_OF_LINE [[gnu::noinline, gnu::noipa]]
#endif

VOZEZ_DEMO_OUT_OF_LINE const void* ReturnAddress() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

// The function whose address the section resolves.
VOZEZ_DEMO_OUT_OF_LINE const void* DemoFaultSite(int* line) {
  const void* here = ReturnAddress(); *line = __LINE__;
  return static_cast<const char*>(here) - 1;  // inside the call
}

VOZEZ_DEMO_OUT_OF_LINE int DemoParse(const char* text, int* line) {
  *line = __LINE__; if (text[0] != '4') throw vozez::EConvertError("not a number");
  return 42;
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

  // The exception being handled: a null address stands for its throw site.
  int throwLine = 0;
  try {
    DemoParse("x", &throwLine);
  } catch (const vozez::Exception& e) {
    map.LoadExceptionData(nullptr);
    std::cout << "\nException \"" << e.Message() << "\" thrown in " << map.ExceptMethodName() << ", unit "
              << map.ExceptUnitName() << ", line " << map.ExceptLineNumber() << "  (the throw is on line "
              << throwLine << ")\n";
  }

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
