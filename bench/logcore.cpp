// Speed of the log write path, each figure reported as a ratio against a
// floor measured in the same run:
//   - a ~100-byte text record against the same work done by hand (open the
//     existing file with the same share mode, move to the end, write, close);
//   - an XML append on a 1 GiB file (sparse, ending in "</DATA>") against the
//     same on a 1 KiB file, and against the text floor;
//   - eight threads on one file against one thread (throughput).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "logcore/LogBase.h"
#include "logcore/LogRecord.h"
#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;
using namespace vozez;

const std::string& BenchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vozez-bench-logcore-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

const std::string kRecord100 = std::string(98, 'r') + "\r\n";

std::string FreshFile(const std::string& name, const std::string& content) {
  std::string path = BenchDir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

void BM_TextFloor_OpenSeekEndWriteClose_100B(benchmark::State& state) {
  const std::string path = FreshFile("floor.log", "");
  for (auto _ : state) {
    platform::FileHandle h;
    if (platform::FileOpen(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                           platform::FileCreation::OpenExisting, 0666, h) != 0)
      state.SkipWithError("open");
    std::int64_t pos;
    std::size_t done;
    platform::FileSeek(h, 0, platform::FileSeekOrigin::End, pos);
    platform::FileWrite(h, kRecord100.data(), kRecord100.size(), done);
    platform::FileClose(h);
  }
}
BENCHMARK(BM_TextFloor_OpenSeekEndWriteClose_100B);

void BM_WriteAsString_Text_100B(benchmark::State& state) {
  TQZLogBase log(nullptr);
  log.SetLogFile(FreshFile("text.log", ""));
  for (auto _ : state) log.WriteAsString("R", kRecord100);
}
BENCHMARK(BM_WriteAsString_Text_100B);

// An XML log file of about `size` bytes that ends in "</DATA>"; the bytes
// before the last record are a hole, so 1 GiB costs no disk space.
std::string XmlFileOfSize(const std::string& name, std::int64_t size) {
  std::string tail = logrecord::XmlRecord("R", std::string(60, 'v'));
  std::string path = FreshFile(name, std::string(logrecord::kXmlPrologue));
  if (::truncate(path.c_str(), size - static_cast<std::int64_t>(tail.size())) != 0) std::abort();
  std::ofstream(path, std::ios::binary | std::ios::app) << tail;
  return path;
}

void XmlAppend(benchmark::State& state, std::int64_t size) {
  TQZLogBase log(nullptr);
  log.SetFormatting(qzlfXML);
  log.SetLogFile(XmlFileOfSize("xml-" + std::to_string(size) + ".xml", size));
  const std::string value(78, 'x');  // ~100 bytes with the tags
  for (auto _ : state) log.WriteAsString("R", value);
  fs::remove(log.LogFile());
}

void BM_WriteAsString_Xml_AppendTo1KiB(benchmark::State& state) { XmlAppend(state, 1024); }
BENCHMARK(BM_WriteAsString_Xml_AppendTo1KiB);

void BM_WriteAsString_Xml_AppendTo1GiB(benchmark::State& state) { XmlAppend(state, std::int64_t{1} << 30); }
BENCHMARK(BM_WriteAsString_Xml_AppendTo1GiB);

void BM_WriteAsString_Text_ThreadsOnOneFile(benchmark::State& state) {
  static TQZLogBase* log = nullptr;
  if (state.thread_index() == 0) {
    log = new TQZLogBase(nullptr);
    log->SetLogFile(FreshFile("threads.log", ""));
  }
  // Google Benchmark starts the timed loop of all threads together, after
  // thread 0 has run the code above.
  for (auto _ : state) log->WriteAsString("R", kRecord100);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete log;
    log = nullptr;
  }
}
BENCHMARK(BM_WriteAsString_Text_ThreadsOnOneFile)->Threads(1)->Threads(8)->UseRealTime();

// Collects each run's time per iteration and items per second, and prints the
// ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median is taken, otherwise the one run.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Iteration && median_.count(name)) continue;
      if (r.run_type == Run::RT_Aggregate) median_.insert(name);
      time_[name] = r.GetAdjustedRealTime();
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate_[name] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto t = [&](const std::string& prefix) {
      for (auto& [name, v] : time_)
        if (name.rfind(prefix, 0) == 0) return v;
      return 0.0;
    };
    auto rate = [&](const std::string& suffix) {
      for (auto& [name, v] : rate_)
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          return v;
      return 0.0;
    };
    const double floor = t("BM_TextFloor_OpenSeekEndWriteClose_100B");
    const double text = t("BM_WriteAsString_Text_100B");
    const double xml1k = t("BM_WriteAsString_Xml_AppendTo1KiB");
    const double xml1g = t("BM_WriteAsString_Xml_AppendTo1GiB");
    const double one = rate("threads:1");
    const double eight = rate("threads:8");
    std::printf("\nRatios (same run):\n");
    auto line = [](const char* what, double a, double b, const char* goal) {
      if (a > 0 && b > 0)
        std::printf("  %-52s %6.3f   (goal %s)\n", what, a / b, goal);
      else
        std::printf("  %-52s    n/a\n", what);
    };
    line("WriteAsString text 100 B / hand-written floor", text, floor, "<= 1.15");
    line("WriteAsString XML on 1 GiB / on 1 KiB", xml1g, xml1k, "<= 1.10");
    line("WriteAsString XML on 1 KiB / text floor", xml1k, floor, "<= 1.5");
    line("8 threads / 1 thread, records per second", eight, one, "report");
  }

 private:
  std::map<std::string, double> time_;
  std::map<std::string, double> rate_;
  std::set<std::string> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(BenchDir());
  return 0;
}
