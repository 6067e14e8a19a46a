// The caller's cost of forwarding: WriteAsString of a ~100-byte text record
// with forwarding on to a TCP collector on the loopback, against forwarding
// off, in the same run (goal: at most 1.2). The collector is a thread that
// accepts one connection and reads and discards what arrives.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench/BenchUtil.h"
#include "logcore/LogBase.h"

namespace {

namespace fs = std::filesystem;
using namespace vozez;

const std::string& BenchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vozez-bench-forward-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

// A loopback TCP listener whose thread drains every connection it accepts.
int SinkPort() {
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) std::abort();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread([fd] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::thread([c] {
          char buf[1 << 16];
          while (::recv(c, buf, sizeof buf, 0) > 0) {
          }
          ::close(c);
        }).detach();
      }
    }).detach();
    return static_cast<int>(ntohs(a.sin_port));
  }();
  return port;
}

const String kRecord100 = String(98, 'r') + "\r\n";

void Write(benchmark::State& state, bool forward) {
  TQZLogBase log(nullptr);
  log.SetName("Bench");
  log.SetLogFile(BenchDir() + (forward ? "/on.log" : "/off.log"));
  if (forward) log.Forward()->SetTarget("tcp://127.0.0.1:" + std::to_string(SinkPort()));
  for (auto _ : state) log.WriteAsString("Record", kRecord100);
  ForwardFlush(10000);
  if (forward && log.Forward()->Dropped() > 0)
    state.counters["dropped"] = static_cast<double>(log.Forward()->Dropped());
}

void BM_WriteAsString_ForwardOff(benchmark::State& state) { Write(state, false); }
void BM_WriteAsString_ForwardTcp(benchmark::State& state) { Write(state, true); }
BENCHMARK(BM_WriteAsString_ForwardOff);
BENCHMARK(BM_WriteAsString_ForwardTcp);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vozez::bench::RatioReporter reporter({
      {"WriteAsString forwarding on (TCP) / off", "BM_WriteAsString_ForwardTcp", "BM_WriteAsString_ForwardOff",
       "<= 1.2"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(BenchDir());
  return 0;
}
