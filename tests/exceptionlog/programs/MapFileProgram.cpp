// A position-independent program built with debug information whose map is
// written by vozez-mapgen after each build. It resolves the call site on a
// known line of a known function through its own map at run time and exits
// with 0 when unit, procedure and line are the expected ones.
#include <cstdio>
#include <string>

#include "exceptionlog/QZMapFile.h"
#include "host/Modules.h"

namespace e2e {

[[gnu::noinline, gnu::noipa]] const void* CallSite() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

struct Site {
  const void* address;
  int line;
};

[[gnu::noinline, gnu::noipa]] Site KnownFunction(int seed) {
  Site s{nullptr, seed};
  s.address = CallSite(); s.line = __LINE__;
  return s;
}

}  // namespace e2e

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
  return ok && differs ? 0 : 1;
}
