// A position-independent program built with debug information whose map is
// written by vozez-mapgen after each build. It resolves, through its own map
// at run time, the throw site of an exception raised on a known line of a
// known function (the address of the exception being handled), and a call
// site on a known line; it exits with 0 when unit, procedure and line are the
// expected ones.
#include <cstdio>
#include <string>

#include "exceptionlog/QZMapFile.h"
#include "host/Modules.h"
#include "host/SysUtils.h"

namespace e2e {

// Kept out of line and out of inter-procedural changes, so the addresses
// resolved are those of these functions (clang has no noipa).
#if defined(__clang__)
#define E2E_OUT_OF_LINE [[gnu::noinline]]
#else
#define E2E_OUT_OF_LINE [[gnu::noinline, gnu::noipa]]
#endif

E2E_OUT_OF_LINE const void* CallSite() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

struct Site {
  const void* address;
  int line;
};

E2E_OUT_OF_LINE Site KnownFunction(int seed) {
  Site s{nullptr, seed};
  s.address = CallSite(); s.line = __LINE__;
  return s;
}

int g_throwLine = 0;

E2E_OUT_OF_LINE int KnownThrower(int divisor) {
  g_throwLine = __LINE__; if (divisor == 0) throw vozez::EDivByZero("Division by zero");
  return 100 / divisor;
}

}  // namespace e2e

// Resolves the exception being handled (a null address) and checks it.
bool ThrowSiteResolves(const vozez::String& mapName) {
  try {
    e2e::KnownThrower(0);
  } catch (const vozez::Exception&) {
    vozez::TQZMapFile map;
    map.SetMapFileName(mapName);
    map.SetMapFileBase(vozez::CodeBase());
    map.LoadExceptionData(nullptr);
    std::printf("throw site %p: unit %s, procedure %s, line %d (expected %d)\n", vozez::ExceptAddr(),
                map.ExceptUnitName().c_str(), map.ExceptMethodName().c_str(), map.ExceptLineNumber(),
                e2e::g_throwLine);
    return map.ExceptionAnalyzed() && map.ExceptUnitName() == "MapFileProgram" &&
           map.ExceptMethodName() == "e2e::KnownThrower(int)" && map.ExceptLineNumber() == e2e::g_throwLine;
  }
  return false;
}

int main() {
  const e2e::Site site = e2e::KnownFunction(0);
  // A return address points behind the call: step back into it.
  const void* inCall = static_cast<const char*>(site.address) - 1;

  vozez::TQZMapFile map;
  map.SetMapFileName(vozez::ChangeFileExt(vozez::ModuleFileName(inCall), ".map"));
  map.SetMapFileBase(vozez::CodeBase());
  map.LoadExceptionData(inCall);
  std::printf("map %s\noffset %#zx\nunit %s\nprocedure %s\nline %d (expected %d)\n", map.MapFileName().c_str(),
              static_cast<std::size_t>(map.ExceptAddress()), map.ExceptUnitName().c_str(),
              map.ExceptMethodName().c_str(), map.ExceptLineNumber(), site.line);
  const bool ok = map.ExceptionAnalyzed() && map.ExceptUnitName() == "MapFileProgram" &&
                  map.ExceptMethodName() == "e2e::KnownFunction(int)" && map.ExceptLineNumber() == site.line;

  // With the default base of a program loaded at a fixed address, the same
  // lookup lands elsewhere: the code base is what makes it right.
  vozez::TQZMapFile fixed;
  fixed.SetMapFileName(map.MapFileName());
  fixed.LoadExceptionData(inCall);
  const bool differs = fixed.ExceptMethodName() != map.ExceptMethodName();
  std::printf("with the default base: procedure '%s'\n", fixed.ExceptMethodName().c_str());
  const bool thrown = ThrowSiteResolves(map.MapFileName());
  return ok && differs && thrown ? 0 : 1;
}
