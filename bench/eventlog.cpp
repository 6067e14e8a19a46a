// Event log benchmarks; each reports its figures as counters.
//  - BM_ReportEvent: one ReportEvent of about 200 bytes against the floor of
//    the same append written by hand to a file of the same format in the
//    same folder: under the same file lock, read the header, write the
//    record and the end-of-file record after the last record, write the
//    header back (goal: at most 1.3 times). The bare write of the record
//    under the lock, without the header, is measured too. All three
//    alternate; the results are ratios of the medians.
//  - BM_ReadPosition: a seek read of the record at position n of a log of
//    100,000 records against a read of position 0, alternating; the ratio of
//    the medians for the worst n measured (goal: at most 2).
//  - BM_FormatMessage: a message with three inserts from a loaded message
//    file; the time column is the time per call in ns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "platform/EventLog.h"
#include "platform/MessageFile.h"
#include "platform/Registry.h"
#include "platform/WinError.h"

namespace {

using namespace vozez::platform;
using Clock = std::chrono::steady_clock;

using vozez::bench::Median;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

/// A store and log folder of its own for one benchmark.
struct BenchRoot {
  std::string dir;
  BenchRoot() {
    dir = (std::filesystem::temp_directory_path() / "vozez-bench-evt-XXXXXX").string();
    if (!mkdtemp(dir.data())) dir.clear();
    SetRegistryRoot(dir + "/registry");
  }
  ~BenchRoot() {
    SetRegistryRoot("");
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const std::vector<std::string> kStrings = {"The service Bench entered the running state.", "42",
                                           "details"};

void BM_ReportEvent(benchmark::State& state) {
  BenchRoot root;
  EventLogSettings s;
  s.MaxSize = 64u << 20;
  SetEventLogSettings("Application", s);
  EventLogHandle w = 0;
  if (root.dir.empty() || RegisterEventSource("", "Bench", &w)) {
    state.SkipWithError("no log");
    return;
  }
  std::string rec;
  BuildEventRecord("Bench", "benchhost", EventEntry{4, 0, 7, kStrings, {}, {}, 0}, 1, 0, &rec);
  const std::string floorPath = root.dir + "/floor.evt", barePath = root.dir + "/bare.bin";
  const int fd = open(floorPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int bare = open(barePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  unsigned char header[0x30] = {0x30};
  header[20] = 0x30;  // the end-of-file record's offset
  bool ok = fd >= 0 && bare >= 0 && pwrite(fd, header, sizeof header, 0) == sizeof header;
  const std::string withEof = rec + std::string(0x28, '\x11');
  std::vector<double> floorTimes, bareTimes, ourTimes;
  off_t bareAt = 0;
  int turn = 0;
  for (auto _ : state) {
    double f = 0, b = 0, o = 0;
    for (int leg = 0; leg < 3; ++leg) {
      switch ((leg + turn) % 3) {
        case 0: {
          auto t0 = Clock::now();
          ok &= flock(fd, LOCK_EX) == 0;
          ok &= pread(fd, header, sizeof header, 0) == sizeof header;
          std::uint32_t end = 0;
          std::memcpy(&end, header + 20, 4);
          ok &= pwrite(fd, withEof.data(), withEof.size(), end) == static_cast<ssize_t>(withEof.size());
          end += static_cast<std::uint32_t>(rec.size());
          std::memcpy(header + 20, &end, 4);
          ok &= pwrite(fd, header, sizeof header, 0) == sizeof header;
          ok &= flock(fd, LOCK_UN) == 0;
          f = Seconds(t0);
          break;
        }
        case 1: {
          auto t0 = Clock::now();
          ok &= flock(bare, LOCK_EX) == 0;
          ok &= pwrite(bare, rec.data(), rec.size(), bareAt) == static_cast<ssize_t>(rec.size());
          ok &= flock(bare, LOCK_UN) == 0;
          b = Seconds(t0);
          bareAt += static_cast<off_t>(rec.size());
          break;
        }
        default: {
          auto t0 = Clock::now();
          ok &= ReportEvent(w, 4, 0, 7, nullptr, kStrings) == ERROR_SUCCESS;
          o = Seconds(t0);
        }
      }
    }
    turn = (turn + 1) % 3;
    if (!ok) {
      state.SkipWithError("a write failed");
      break;
    }
    floorTimes.push_back(f);
    bareTimes.push_back(b);
    ourTimes.push_back(o);
    state.SetIterationTime(o);
  }
  if (bare >= 0) close(bare);
  if (fd >= 0) close(fd);
  DeregisterEventSource(w);
  const double fm = Median(floorTimes), bm = Median(bareTimes), om = Median(ourTimes);
  state.counters["record_bytes"] = static_cast<double>(rec.size());
  state.counters["floor_median_us"] = fm * 1e6;
  state.counters["report_median_us"] = om * 1e6;
  state.counters["ratio_to_floor"] = fm > 0 ? om / fm : 0;
  state.counters["ratio_to_bare_write"] = bm > 0 ? om / bm : 0;
}
BENCHMARK(BM_ReportEvent)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_ReadPosition(benchmark::State& state) {
  BenchRoot root;
  constexpr std::uint32_t kRecords = 100000;
  EventLogSettings s;
  s.MaxSize = 64u << 20;
  SetEventLogSettings("Application", s);
  EventLogHandle w = 0, r = 0;
  if (root.dir.empty() || RegisterEventSource("", "Bench", &w) || OpenEventLog("", "Application", &r)) {
    state.SkipWithError("no log");
    return;
  }
  for (std::uint32_t i = 0; i < kRecords; ++i)
    if (ReportEvent(w, 4, 0, i, nullptr, kStrings)) {
      state.SkipWithError("filling failed");
      return;
    }
  DeregisterEventSource(w);
  std::uint32_t oldest = 0;
  GetOldestEventLogRecord(r, &oldest);
  std::vector<std::uint8_t> buf(4096);
  std::uint32_t read = 0, needed = 0;
  constexpr std::uint32_t kSeek = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
  ReadEventLog(r, kSeek, oldest, buf.data(), 300, &read, &needed);  // builds the index once
  const std::uint32_t positions[] = {1, kRecords / 2, kRecords - 1};
  std::vector<double> zero;
  std::vector<std::vector<double>> at(std::size(positions));
  bool ok = true;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint32_t p = positions[k % std::size(positions)];
    auto t0 = Clock::now();
    ok &= ReadEventLog(r, kSeek, oldest, buf.data(), 300, &read, &needed) == ERROR_SUCCESS;
    zero.push_back(Seconds(t0));
    t0 = Clock::now();
    ok &= ReadEventLog(r, kSeek, oldest + p, buf.data(), 300, &read, &needed) == ERROR_SUCCESS;
    const double t = Seconds(t0);
    at[k % std::size(positions)].push_back(t);
    state.SetIterationTime(t);
    ++k;
    if (!ok) {
      state.SkipWithError("a read failed");
      break;
    }
  }
  CloseEventLog(r);
  double worst = 0;
  for (const auto& v : at) worst = std::max(worst, Median(v));
  const double z = Median(zero);
  state.counters["position0_median_us"] = z * 1e6;
  state.counters["worst_position_median_us"] = worst * 1e6;
  state.counters["ratio_to_position0"] = z > 0 ? worst / z : 0;
}
BENCHMARK(BM_ReadPosition)->UseManualTime()->Iterations(6000)->Unit(benchmark::kMicrosecond);

void BM_FormatMessage(benchmark::State& state) {
  std::unique_ptr<MessageFile> file;
  if (LoadMessageFile(VOZEZ_MESSAGE_DLL, &file)) {
    state.SkipWithError("no message file");
    return;
  }
  const std::vector<FormatArg> args = {"C:", "benchhost", "93"};
  std::string out;
  for (auto _ : state) {
    FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, file.get(), {}, 3, 0, args, &out);
    benchmark::DoNotOptimize(out);
  }
  // The time column is the time per call.
}
BENCHMARK(BM_FormatMessage)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
