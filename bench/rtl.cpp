// Run-time library formatting against the C library doing comparable work in
// the same run: the ratios Format/snprintf, FloatToStr/snprintf("%.15g") and
// FormatDateTime/strftime are what to watch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include "host/SysUtils.h"

namespace {

// Every Format-family benchmark shares these settings; as a function-local static they are built
// once, on first use, so building them stays out of the timed loops.
const vozez::TFormatSettings& Settings() {
  static const vozez::TFormatSettings fs = vozez::TFormatSettings::Invariant();
  return fs;
}

void BM_Format(benchmark::State& state) {
  for (auto _ : state) {
    // Apart from the pointer, the arguments and conversions match BM_Snprintf; %p here corresponds
    // to %016llX there, where the address is cast to an integer first.
    auto s = vozez::Format("Device: %s  Name: %s %5d %.2f %p", {"\\\\.\\DISPLAY1", "Virtual", 42, 3.14159,
                                                                 static_cast<const void*>(&state)},
                           Settings());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Format);

void BM_Snprintf(benchmark::State& state) {
  char buf[128];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "Device: %s  Name: %s %5d %.2f %016llX", "\\\\.\\DISPLAY1", "Virtual", 42,
                  3.14159, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&state)));
    // Copying the buffer into a std::string gives the C-library side a string result too, as the
    // Format side has.
    std::string s(buf);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Snprintf);

void BM_FloatToStr(benchmark::State& state) {
  // One third needs all 15 significant digits, so %.15g prints 0.333333333333333 and does
  // full-precision work.
  double v = 1.0 / 3;
  for (auto _ : state) {
    auto s = vozez::FloatToStr(v, Settings());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FloatToStr);

void BM_SnprintfG15(benchmark::State& state) {
  double v = 1.0 / 3;
  char buf[64];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s(buf);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SnprintfG15);

void BM_FormatDateTime(benchmark::State& state) {
  const vozez::TDateTime dt = vozez::EncodeDate(2026, 3, 7) + vozez::EncodeTime(14, 5, 9, 45);
  for (auto _ : state) {
    auto s = vozez::FormatDateTime("yyyy-mm-dd hh:nn:ss", dt, Settings());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatDateTime);

void BM_Strftime(benchmark::State& state) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 give 2026-03-07, the date
  // BM_FormatDateTime encodes; EncodeTime's fourth argument has no field here and neither format
  // prints it.
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  char buf[64];
  for (auto _ : state) {
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    std::string s(buf);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Strftime);

}  // namespace

BENCHMARK_MAIN();
