// vozez-mapinfo MAPFILE ADDRESS... [--base BASE]
// vozez-mapinfo MAPFILE --units
//
// Resolves code addresses through a map file, as the exception log does:
// prints "<procedure> at <unit>:<line>" per address ("??" for an unknown
// procedure or unit, "?" for an unknown line). Without --base an ADDRESS is a
// map offset; with it, a run-time address of a program whose code base was
// BASE. Numbers are decimal, or hexadecimal with "0x" or "$". --units lists
// the units of the segment section, one per line.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "exceptionlog/QZMapFile.h"

namespace {

bool ParseNumber(std::string s, std::uintptr_t& out) {
  int base = 10;
  if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) {
    s = s.substr(2);
    base = 16;
  } else if (s.rfind("$", 0) == 0) {
    s = s.substr(1);
    base = 16;
  }
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || s[0] == '-' || s[0] == '+') return false;
  out = static_cast<std::uintptr_t>(v);
  return true;
}

int Usage() {
  std::cerr << "usage: vozez-mapinfo MAPFILE ADDRESS... [--base BASE]\n"
               "       vozez-mapinfo MAPFILE --units\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::vector<std::uintptr_t> addresses;
  bool units = false, haveBase = false;
  std::uintptr_t base = 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    std::uintptr_t v;
    if (a == "--units") {
      units = true;
    } else if (a == "--base" && i + 1 < argc && ParseNumber(argv[i + 1], base)) {
      haveBase = true;
      ++i;
    } else if (ParseNumber(a, v)) {
      addresses.push_back(v);
    } else {
      std::cerr << "vozez-mapinfo: not a number: " << a << '\n';
      return Usage();
    }
  }
  if (units == !addresses.empty()) return Usage();
  if (!vozez::FileExists(argv[1])) {
    std::cerr << "vozez-mapinfo: no such file: " << argv[1] << '\n';
    return 1;
  }
  try {
    vozez::TQZMapFile map;
    map.SetMapFileName(argv[1]);
    if (units) {
      vozez::TStringList list;
      map.LoadUnitNames(&list);
      for (int i = 0; i < list.Count(); ++i)
        if (!list[i].empty()) std::cout << list[i] << '\n';
      return 0;
    }
    // Offsets are looked up against an arbitrary non-zero base, so that
    // offset 0 is not taken for "no address".
    constexpr std::uintptr_t kOffsetBase = 0x1000;
    map.SetMapFileBase(haveBase ? base : kOffsetBase);
    for (std::uintptr_t a : addresses) {
      map.LoadExceptionData(reinterpret_cast<const void*>(haveBase ? a : a + kOffsetBase));
      const auto& proc = map.ExceptMethodName();
      const auto& unit = map.ExceptUnitName();
      std::cout << (proc.empty() ? "??" : proc) << " at " << (unit.empty() ? "??" : unit) << ':';
      if (map.ExceptLineNumber() != 0)
        std::cout << map.ExceptLineNumber();
      else
        std::cout << '?';
      std::cout << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "vozez-mapinfo: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
