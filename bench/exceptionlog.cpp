// The time from an exception escaping an event handler to its record being
// in the log file, against writing a text of the same size with
// WriteAsString in the same run. The counter "ratio" is the first over the
// second; both are printed after the table beside their goal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "exceptionlog/LogError.h"

namespace {

using namespace vozez;
using Clock = std::chrono::steady_clock;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/exlogbenchXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  String path;
};

void RaiseInHandler() {
  try {
    throw EConvertError("'abc' is not a valid integer value");
  } catch (...) {
    Application()->HandleException(nullptr);
  }
}

// The last ratio measured per case, printed after the table.
std::map<std::string, double>& Ratios() {
  static std::map<std::string, double> ratios;
  return ratios;
}

void ExceptionToRecord(benchmark::State& state, TQZLFormats formats, const char* what) {
  TempDir dir;
  TQZExceptionLog log(nullptr);
  log.SetLogFile(dir.path + "/errors.log");
  log.SetFormats(formats);
  log.SetErrorDialog(edNone);
  log.SetActive(true);
  // The same text size as one record, written directly.
  TQZLogBase plain(nullptr);
  plain.SetLogFile(dir.path + "/plain.log");
  RaiseInHandler();
  const String text(static_cast<std::size_t>(std::filesystem::file_size(log.LogFile())), 'x');

  Clock::duration exceptionTime{}, writeTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    RaiseInHandler();
    auto t1 = Clock::now();
    plain.WriteAsString("ERROR", text);
    auto t2 = Clock::now();
    exceptionTime += t1 - t0;
    writeTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double ratio = std::chrono::duration<double>(exceptionTime).count() /
                       std::chrono::duration<double>(writeTime).count();
  state.counters["ratio"] = ratio;
  Ratios()[what] = ratio;
  state.counters["record_bytes"] = static_cast<double>(text.size());
}

void BM_ExceptionToRecord_DefaultFormats(benchmark::State& state) {
  ExceptionToRecord(state, TQZExceptionLog::kDefaultFormats, "default items");
}
void BM_ExceptionToRecord_AllItems(benchmark::State& state) {
  ExceptionToRecord(state, TQZLFormats::Range(lfVideoCard), "every item");
}
BENCHMARK(BM_ExceptionToRecord_DefaultFormats)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_ExceptionToRecord_AllItems)->UseManualTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nRatios (same run, wall clock):\n");
  for (const char* what : {"default items", "every item"}) {
    auto it = Ratios().find(what);
    if (it != Ratios().end())
      std::printf("  exception to record, %-13s / write of that size %6.3f  (goal <= 3)\n", what, it->second);
    else
      std::printf("  exception to record, %-13s / write of that size    n/a\n", what);
  }
  return 0;
}
