// Cost of the log's open-append-close cycle through a file stream with a share
// mode, against the floor of the same cycle made with plain system calls, and
// of one Synchronize round trip to a waiting main thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/Streams.h"
#include "host/Threads.h"

namespace {

std::string TempFile(const char* name) {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vozez-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir + "/" + name;
}

const std::string kRecord = "2026-01-01 12:00:00 a record of a typical length for a log file\r\n";

// Floor: open, append, close with no share check.
void BM_AppendCycle_PlainSyscalls(benchmark::State& state) {
  const std::string path = TempFile("plain.log");
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ::lseek(fd, 0, SEEK_END);
    if (::write(fd, kRecord.data(), kRecord.size()) < 0) state.SkipWithError("write");
    ::close(fd);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendCycle_PlainSyscalls);

void BM_AppendCycle_FileStreamDenyWrite(benchmark::State& state) {
  using namespace vozez;
  const std::string path = TempFile("stream.log");
  { TFileStream(path, fmCreate); }
  for (auto _ : state) {
    TFileStream s(path, fmOpenReadWrite | fmShareDenyWrite);
    s.Seek(0, soEnd);
    s.WriteBuffer(kRecord.data(), static_cast<std::int64_t>(kRecord.size()));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendCycle_FileStreamDenyWrite);

class TSyncThread : public vozez::TThread {
 public:
  explicit TSyncThread(int calls) : TThread(true), calls_(calls) {}
  ~TSyncThread() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    for (int i = 0; i < calls_; ++i) Synchronize([] {});
  }

 private:
  int calls_;
};

// Per call: a worker's Synchronize served by the main thread in WaitFor.
void BM_SynchronizeRoundTrip(benchmark::State& state) {
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    TSyncThread t(kCalls);
    t.Start();
    t.WaitFor();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SynchronizeRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
