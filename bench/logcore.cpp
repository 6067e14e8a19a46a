// Speed of the log write path, each figure reported as a ratio against a
// floor measured in the same run:
//   - a ~100-byte text record against the same work done by hand (open the
//     existing file with the same share mode, move to the end, write, close),
//     and against a raw open for appending, write and close without share
//     modes (what the share-mode locks cost);
//   - an XML append on a 1 GiB file (sparse, ending in "</DATA>") against the
//     same on a 1 KiB file, and against the text floor;
//   - eight threads on one file against one thread (throughput).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "bench/BenchUtil.h"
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

void BM_TextFloor_RawOpenAppendClose_100B(benchmark::State& state) {
  const std::string path = FreshFile("raw.log", "");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd == -1 || ::write(fd, kRecord100.data(), kRecord100.size()) != static_cast<ssize_t>(kRecord100.size()))
      state.SkipWithError("raw write");
    ::close(fd);
  }
}
BENCHMARK(BM_TextFloor_RawOpenAppendClose_100B);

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
  // The dirty pages of the benchmarks before this one would otherwise be
  // written back while this one runs, and charge it for them.
  ::sync();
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

// The ratios after the table, and how 8 threads on one file compare with 1.
class LogCoreReporter : public vozez::bench::RatioReporter {
 public:
  LogCoreReporter()
      : RatioReporter({
            {"WriteAsString text 100 B / hand-written floor", "BM_WriteAsString_Text_100B",
             "BM_TextFloor_OpenSeekEndWriteClose_100B", "<= 1.15"},
            {"WriteAsString text 100 B / raw open+append+close", "BM_WriteAsString_Text_100B",
             "BM_TextFloor_RawOpenAppendClose_100B", "<= 1.5"},
            {"WriteAsString XML on 1 GiB / on 1 KiB", "BM_WriteAsString_Xml_AppendTo1GiB",
             "BM_WriteAsString_Xml_AppendTo1KiB", "<= 1.10"},
            {"WriteAsString XML on 1 KiB / text floor", "BM_WriteAsString_Xml_AppendTo1KiB",
             "BM_TextFloor_OpenSeekEndWriteClose_100B", "<= 1.5"},
        }) {}
  void Finalize() override {
    RatioReporter::Finalize();
    const double one = RateOf("threads:1"), eight = RateOf("threads:8");
    if (one > 0 && eight > 0)
      std::printf("  %-48s %6.3f\n", "8 threads / 1 thread, records per second", eight / one);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LogCoreReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(BenchDir());
  return 0;
}
