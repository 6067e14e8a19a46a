// vozez-mapinfo MAPFILE [ADDRESS...] [--base BASE]
// vozez-mapinfo MAPFILE --units
//
// Resolves code addresses through a map file, as the exception log does:
// prints "<procedure> at <unit>:<line>" per address ("??" for an unknown
// procedure or unit, "?" for an unknown line). Without ADDRESS arguments the
// addresses are read from standard input, one per line, and each answer is
// written (and flushed when no more input is waiting) as its line is read, so
// that a script pays the map load once. Without --base an ADDRESS is a map
// offset; with it, a run-time address of a program whose code base was BASE.
// Numbers are decimal, or hexadecimal with "0x" or "$". --units lists the
// units of the segment section, one per line.
//
// Exit status: 0 done; 1 the map is missing, unreadable, empty or not a
// usable map file, or an input line was not a number; 2 usage.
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
  std::cerr << "usage: vozez-mapinfo MAPFILE [ADDRESS...] [--base BASE]\n"
               "       vozez-mapinfo MAPFILE --units\n"
               "Without ADDRESS arguments, addresses are read from standard input, one per line.\n";
  return 2;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Why the file is not a map the exception log can use; empty when it is.
// The reader takes whatever it can from any text, so a file without a single
// unit, or whose segments run backwards or past 4 GiB, would answer every
// address with nothing.
std::string MapFault(const std::string& fileName) {
  using namespace vozez::mapfile;
  vozez::TStringList lines;
  lines.LoadFromFile(fileName);
  bool blank = true;
  for (int i = 0; i < lines.Count() && blank; ++i) blank = Trim(lines[i]).empty();
  if (blank) return "is empty";
  int i = 0;
  while (i < lines.Count() && lines[i].find("Detailed map of segments") == std::string::npos) ++i;
  if (i == lines.Count()) return "is not a map file (it has no \"Detailed map of segments\" section)";
  int units = 0;
  std::uint64_t lastStart = 0;
  for (i += 1; i < lines.Count() && lines[i].find("Publics by Name") == std::string::npos; ++i) {
    std::uint32_t start, length;
    vozez::String unit;
    const std::string& line = lines[i];
    if (line.empty() || !HexField(Field(line, 7, 8), start) || !HexField(Field(line, 16, 8), length)) continue;
    const std::string where = " (line " + std::to_string(i + 1) + ")";
    if (std::uint64_t{start} + length > 0x100000000ull) return "is damaged: a segment ends beyond 4 GiB" + where;
    if (start < lastStart) return "is damaged: its segments are not in address order" + where;
    lastStart = start;
    if (SegmentUnit(line, unit) && !unit.empty()) ++units;
  }
  if (units == 0) return "is not a usable map file: its segment section names no unit";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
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
  if (units && !addresses.empty()) return Usage();
  const std::string mapName = argv[1];
  if (vozez::DirectoryExists(mapName)) {
    std::cerr << "vozez-mapinfo: " << mapName << " is a directory, not a map file\n";
    return 1;
  }
  if (!vozez::FileExists(mapName)) {
    std::cerr << "vozez-mapinfo: no such file: " << mapName << '\n';
    return 1;
  }
  try {
    if (std::string fault = MapFault(mapName); !fault.empty()) {
      std::cerr << "vozez-mapinfo: " << mapName << ' ' << fault << '\n';
      return 1;
    }
    vozez::TQZMapFile map;
    map.SetMapFileName(mapName);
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
    auto resolve = [&](std::uintptr_t a) {
      map.LoadExceptionData(reinterpret_cast<const void*>(haveBase ? a : a + kOffsetBase));
      const auto& proc = map.ExceptMethodName();
      const auto& unit = map.ExceptUnitName();
      std::cout << (proc.empty() ? "??" : proc) << " at " << (unit.empty() ? "??" : unit) << ':';
      if (map.ExceptLineNumber() != 0)
        std::cout << map.ExceptLineNumber();
      else
        std::cout << '?';
      std::cout << '\n';
    };
    if (!addresses.empty()) {
      for (std::uintptr_t a : addresses) resolve(a);
      return 0;
    }
    // One answer per input line, so that answers stay in step with questions.
    // Unsynchronised streams buffer standard input, so that "no more input
    // waiting" can be told and a batch is not written line by line.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    int status = 0;
    for (std::string line; std::getline(std::cin, line);) {
      const std::string text = Trim(line);
      std::uintptr_t v;
      if (ParseNumber(text, v)) {
        resolve(v);
      } else if (text.empty()) {
        std::cout << "?? at ??:?\n";
      } else {
        std::cerr << "vozez-mapinfo: not a number: " << text << '\n';
        std::cout << "?? at ??:?\n";
        status = 1;
      }
      if (std::cin.rdbuf()->in_avail() <= 0) std::cout.flush();
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << "vozez-mapinfo: " << e.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << "vozez-mapinfo: unexpected error\n";
    return 1;
  }
}
