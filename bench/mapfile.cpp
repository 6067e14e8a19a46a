// Map file reader benchmarks, each reported as a ratio against a floor
// measured in the same run (thread CPU time):
//  - Load: reading a generated 1,000,000-line map into TQZMapFile, against
//    only reading its lines into memory (counter ratio_vs_read_lines; goal <= 2).
//  - Lookup: warm lookups of code addresses of this program through its own
//    map (bench_mapfile.map, written after the build), against the same
//    addresses looked up with libdw: dwfl_module_addrinfo plus
//    dwfl_module_getsrc (counter ratio_vs_libdw; goal < 1).
#include <benchmark/benchmark.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exceptionlog/QZMapFile.h"
#include "host/Modules.h"

namespace {

namespace fs = std::filesystem;
// The thread's CPU time: the machine may be shared, and both sides of a ratio
// must be measured alike.
struct Clock {
  using time_point = double;
  // Returns the CPU time used so far by the calling thread, in seconds as a double; because
  // time_point is a plain double, the difference of two now() values is already seconds.
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};
// Identity, so the timing code below reads the same as it would with a std::chrono clock, where a
// difference would need converting.
double Seconds(double d) { return d; }

// A map of about `lines` lines: 2,000 units with two segments each, 100,000
// publics, the rest line-number entries, all in address order.
std::string GenerateMap(std::size_t lines) {
  // The process id in the name keeps concurrent runs from writing the same file; main removes it
  // at exit.
  const fs::path path = fs::temp_directory_path() / ("vozez-bench-" + std::to_string(::getpid()) + ".map");
  std::ofstream out(path, std::ios::binary);
  const int units = 2000, publics = 100000;
  char buf[128];
  out << "\n Start         Length     Name                   Class\n\n\nDetailed map of segments\n\n";
  for (int u = 0; u < units; ++u)
    for (int s = 0; s < 2; ++s) {
      std::snprintf(buf, sizeof buf, " 0001:%08X %08X C=CODE     S=.text    G=(none)   M=Unit%04d ACBP=A9\n",
                    (u * 2 + s) * 0x800, 0x800, u);
      out << buf;
    }
  out << "\n\n  Address         Publics by Name\n\n\n\n  Address         Publics by Value\n\n\n";
  for (int p = 0; p < publics; ++p) {
    // Public p sits at p * (8,192,000 / 100,000) = p * 81, so the addresses rise in steps of 81
    // across the units' total span of 2,000 * 0x1000 bytes.
    std::snprintf(buf, sizeof buf, " 0001:%08X       Unit%04d::Procedure%d(int, char const*)\n",
                  static_cast<unsigned>(p) * (units * 0x1000u / publics), p * units / publics, p);
    out << buf;
  }
  // For 1,000,000 lines: 1,000,000 - 8,000 - 100,000 = 892,000 entry lines, so perUnit = 446
  // lines, each holding four entries.
  const std::size_t entryLines = lines > static_cast<std::size_t>(units * 4 + publics) ? lines - units * 4 - publics : 0;
  const std::size_t perUnit = entryLines / units;
  for (int u = 0; u < units; ++u) {
    // Pads u with zeros to four digits, matching the %04d unit names written in the segment lines.
    out << "\nLine numbers for Unit" << (u < 10 ? "000" : u < 100 ? "00" : u < 1000 ? "0" : "") << u
        << "(unit.cpp) segment .text\n\n";
    // With perUnit = 446: 4096 / 1785 = 2, so the last entry, n = 1783, lands at offset 3566,
    // still inside the unit's 0x1000 bytes.
    const unsigned step = static_cast<unsigned>(0x1000 / (perUnit * 4 + 1));
    for (std::size_t l = 0; l < perUnit; ++l) {
      for (int k = 0; k < 4; ++k) {
        const unsigned n = static_cast<unsigned>(l * 4 + static_cast<std::size_t>(k));
        // When perUnit is so large that step rounds down to 0, the step of 1 keeps the entry
        // addresses rising.
        std::snprintf(buf, sizeof buf, "%6u 0001:%08X", 10 + n, u * 0x1000u + n * (step ? step : 1));
        out << buf;
      }
      out << '\n';
    }
  }
  return path.string();
}

// Generated once, on first use, and shared by BM_LoadMap and main's cleanup.
const std::string& BigMap() {
  static const std::string path = GenerateMap(1000000);
  return path;
}

// Keeps every line in a vector, so the floor pays for reading and storing the text but does no
// parsing.
std::size_t ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines.size();
}

// Each iteration times the floor, then a fresh TQZMapFile whose LoadExceptionData call falls
// inside the timed span; only the map's time becomes the iteration time, and the ratio is taken
// over the sums.
void BM_LoadMap(benchmark::State& state) {
  const std::string& path = BigMap();
  double load = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(ReadLines(path));
    auto t1 = Clock::now();
    vozez::TQZMapFile map;
    map.SetMapFileName(path);
    map.SetMapFileBase(0x1000);
    map.LoadExceptionData(reinterpret_cast<const void*>(0x1234));
    benchmark::DoNotOptimize(map.ExceptLineNumber());
    auto t2 = Clock::now();
    floor += Seconds(t1 - t0);
    load += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t2 - t1));
  }
  state.counters["read_lines_s"] = floor / static_cast<double>(state.iterations());
  state.counters["ratio_vs_read_lines"] = load / floor;
}
BENCHMARK(BM_LoadMap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Code addresses inside this program's functions, and libdw set up on it.
struct OwnProgram {
  Dwfl* dwfl = nullptr;
  Dwfl_Module* module = nullptr;
  std::vector<Dwarf_Addr> addresses;

  // Reports this process's modules to libdw, then takes one random address inside each function
  // symbol that has a size, shuffles them with a fixed seed and keeps at most 4096.
  OwnProgram() {
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             nullptr};
    dwfl = dwfl_begin(&callbacks);
    dwfl_linux_proc_report(dwfl, ::getpid());
    dwfl_report_end(dwfl, nullptr, nullptr);
    // Passing the address of a function defined here picks this program's own module rather than a
    // shared library.
    module = dwfl_addrmodule(dwfl, reinterpret_cast<Dwarf_Addr>(&GenerateMap));
    std::mt19937 rng(7);
    const int n = dwfl_module_getsymtab(module);
    for (int i = 0; i < n; ++i) {
      GElf_Sym sym;
      GElf_Addr addr;
      if (!dwfl_module_getsym_info(module, i, &sym, &addr, nullptr, nullptr, nullptr)) continue;
      if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0) continue;
      // The modulo keeps the address inside the function: a size of 40 gives offsets 0 to 39.
      addresses.push_back(addr + rng() % sym.st_size);
    }
    std::shuffle(addresses.begin(), addresses.end(), rng);
    if (addresses.size() > 4096) addresses.resize(4096);
  }
  ~OwnProgram() { dwfl_end(dwfl); }

  int LibdwLookup(Dwarf_Addr a) const {
    GElf_Off off;
    GElf_Sym sym;
    const char* name = dwfl_module_addrinfo(module, a, &off, &sym, nullptr, nullptr, nullptr);
    int line = 0;
    if (Dwfl_Line* l = dwfl_module_getsrc(module, a)) dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
    // Depends on both the line and the name, so DoNotOptimize keeps both libdw calls.
    return line + (name ? 1 : 0);
  }
};

void BM_WarmLookup(benchmark::State& state) {
  // Static, so libdw is set up only once even if the benchmark function runs several times.
  static OwnProgram program;
  vozez::TQZMapFile map;
  // The map is looked for beside the executable, with its extension changed to .map, and addresses
  // are taken relative to CodeBase().
  map.SetMapFileName(vozez::ChangeFileExt(vozez::ModuleFileName(reinterpret_cast<const void*>(&GenerateMap)), ".map"));
  map.SetMapFileBase(vozez::CodeBase());
  if (!vozez::FileExists(map.MapFileName()) || program.addresses.empty()) {
    state.SkipWithError("no map of this program (built without vozez-mapgen) or no symbols");
    return;
  }
  // Warm both: load the map, let libdw read its tables.
  for (Dwarf_Addr a : program.addresses) {
    map.LoadExceptionData(reinterpret_cast<const void*>(a));
    benchmark::DoNotOptimize(program.LibdwLookup(a));
  }
  double ours = 0, libdw = 0;
  std::size_t lookups = 0;
  // Each iteration runs libdw first and the map second over the same addresses; only the map's
  // time is reported as the iteration time.
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (Dwarf_Addr a : program.addresses) benchmark::DoNotOptimize(program.LibdwLookup(a));
    auto t1 = Clock::now();
    for (Dwarf_Addr a : program.addresses) {
      map.LoadExceptionData(reinterpret_cast<const void*>(a));
      benchmark::DoNotOptimize(map.ExceptLineNumber());
    }
    auto t2 = Clock::now();
    libdw += Seconds(t1 - t0);
    ours += Seconds(t2 - t1);
    lookups += program.addresses.size();
    state.SetIterationTime(Seconds(t2 - t1));
  }
  state.counters["lookups"] = static_cast<double>(program.addresses.size());
  state.counters["ns_per_lookup"] = ours * 1e9 / static_cast<double>(lookups);
  state.counters["libdw_ns_per_lookup"] = libdw * 1e9 / static_cast<double>(lookups);
  // A value below 1 means lookups through the map took less CPU time than libdw's.
  state.counters["ratio_vs_libdw"] = ours / libdw;
}
BENCHMARK(BM_WarmLookup)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed remove from throwing at exit.
  fs::remove(BigMap(), ec);
  return 0;
}
