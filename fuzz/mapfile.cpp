// libFuzzer target for the map file reader: the input is a map file; the
// first 8 bytes (when present) choose the looked-up offset. Every lookup must
// agree with the plain walks over the map's lines, and listing the units must
// not fail.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exceptionlog/QZMapFile.h"
#include "tests/exceptionlog/MapFileWalks.h"

namespace {
std::string MapPath() {
  static const std::string path = "/tmp/vozez-fuzz-mapfile-" + std::to_string(::getpid()) + ".map";
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0x40;
  if (size >= 8) std::memcpy(&bits, data, 8);
  FILE* f = std::fopen(MapPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  constexpr std::uintptr_t kBase = 0x10000;
  vozez::TQZMapFile map;
  map.SetMapFileName(MapPath());
  map.SetMapFileBase(kBase);
  vozez::TStringList units;
  map.LoadUnitNames(&units);
  const vozez::testing_support::PlainMap plain(MapPath());
  // Offsets anywhere, near the small offsets of the seeds, and below the base.
  const std::uint64_t targets[] = {bits & 0x1FFFFFFFFull, bits & 0xFFF, (bits >> 16) & 0x3FF, 0, ~std::uint64_t{0}};
  for (std::uint64_t t : targets) {
    map.LoadExceptionData(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(t + kBase)));
    if (!map.ExceptionAnalyzed() || map.ExceptAddress() != static_cast<std::uintptr_t>(t)) std::abort();
    const vozez::String unit = plain.Unit(t);
    if (map.ExceptUnitName() != unit || map.ExceptMethodName() != plain.Method(t) ||
        map.ExceptLineNumber() != plain.Line(unit, t))
      std::abort();
  }
  ::unlink(MapPath().c_str());
  return 0;
}
