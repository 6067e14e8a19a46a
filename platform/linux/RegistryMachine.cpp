// The keys that the platform fills in under HKEY_LOCAL_MACHINE.
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/linux/RegistryStore.h"

namespace vozez::platform::detail {

namespace {

struct CpuFacts {
  std::string name;
  std::uint32_t mhz = 0;  // 0 when unknown
};

std::string TrimBlanks(std::string s) {
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

/// The nominal speed printed in a model name ("... @ 2.40GHz"), or 0.
std::uint32_t SpeedInName(const std::string& name) {
  auto at = name.rfind('@');
  if (at == std::string::npos) return 0;
  const char* p = name.c_str() + at + 1;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p || v <= 0) return 0;
  std::string unit = TrimBlanks(end);
  if (unit.rfind("GHz", 0) == 0) return static_cast<std::uint32_t>(std::lround(v * 1000));
  if (unit.rfind("MHz", 0) == 0) return static_cast<std::uint32_t>(std::lround(v));
  return 0;
}

/// The first processor's name and speed from /proc/cpuinfo, read once. The
/// per-CPU frequency files are not used: reading them is slow on machines
/// with many processors.
const CpuFacts& Cpu() {
  static const CpuFacts facts = [] {
    CpuFacts f;
    std::string text;
    ReadWholeFile("/proc/cpuinfo", text);
    double cpuMhz = 0;
    std::string hardware;
    std::size_t pos = 0;
    int processors = 0;
    while (pos < text.size()) {
      std::size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      std::string line = text.substr(pos, eol - pos);
      pos = eol + 1;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = TrimBlanks(line.substr(0, colon)), value = TrimBlanks(line.substr(colon + 1));
      if (key == "processor" && ++processors > 1) break;  // the first processor only
      if (key == "model name" && f.name.empty()) f.name = value;
      if ((key == "Hardware" || key == "cpu model" || key == "uarch") && hardware.empty()) hardware = value;
      if (key == "cpu MHz" && cpuMhz == 0) cpuMhz = std::strtod(value.c_str(), nullptr);
    }
    if (f.name.empty()) f.name = hardware;
    f.mhz = SpeedInName(f.name);
    if (f.mhz == 0 && cpuMhz > 0) f.mhz = static_cast<std::uint32_t>(std::lround(cpuMhz));
    return f;
  }();
  return facts;
}

/// Writes `v` unless the value already holds it, so that watchers are not
/// woken by every process start.
void SetIfDifferent(HKEY key, const char* name, const RegValue& v) {
  RegValue old;
  if (RegQueryValueEx(key, name, &old) == 0 && old == v) return;
  RegSetValueEx(key, name, v);
}

}  // namespace

void EnsureMachineKeys(const std::string& storeDir) {
  static std::recursive_mutex mu;
  static std::set<std::string>* done = new std::set<std::string>;
  std::lock_guard lock(mu);
  // Inserted first: the writes below open HKEY_LOCAL_MACHINE keys themselves.
  if (!done->insert(storeDir).second) return;
  HKEY key = 0;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     KEY_ALL_ACCESS, &key) != 0)
    return;
  const CpuFacts& cpu = Cpu();
  if (cpu.mhz != 0) SetIfDifferent(key, "~MHz", RegValue::Dword(cpu.mhz));
  SetIfDifferent(key, "ProcessorNameString", RegValue::String(cpu.name));
  RegCloseKey(key);
}

}  // namespace vozez::platform::detail
