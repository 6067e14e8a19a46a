// Notification latency: a value written in one process, the signalled wait in
// another. Each iteration measures the registry round trip and, as the floor,
// a raw inotify round trip over the same pipe and processes (a file renamed
// into a watched folder); the result is the ratio of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "platform/Events.h"
#include "platform/Registry.h"

namespace {

using namespace vozez::platform;
using Clock = std::chrono::steady_clock;

using vozez::bench::Median;

/// The writing process: on 'r' renames a file into `rawDir`, on 'g' sets a
/// registry value; ends at end of input.
[[noreturn]] void Writer(int cmdFd, const std::string& rawDir) {
  HKEY k = 0;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Bench", KEY_ALL_ACCESS, &k) != 0) _exit(1);
  std::uint32_t n = 0;
  char c;
  while (read(cmdFd, &c, 1) == 1) {
    ++n;
    if (c == 'r') {
      std::string tmp = rawDir + "/.tmp", dst = rawDir + "/value";
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || write(fd, &n, sizeof n) != sizeof n) _exit(2);
      close(fd);
      if (rename(tmp.c_str(), dst.c_str()) != 0) _exit(3);
    } else if (RegSetValueEx(k, "v", RegValue::Dword(n)) != 0) {
      _exit(4);
    }
  }
  _exit(0);
}

void BM_NotifyLatency(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "vozez-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  SetRegistryRoot(root + "/store");
  const std::string rawDir = root + "/raw";
  std::filesystem::create_directories(rawDir);
  HKEY k = 0;
  RegCreateKeyEx(HKEY_CURRENT_USER, "Bench", KEY_ALL_ACCESS, &k);
  int ino = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(ino, rawDir.c_str(), IN_MOVED_TO);
  HANDLE ev = CreateEvent(false, false);

  int cmd[2];
  if (pipe(cmd) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(cmd[1]);
    Writer(cmd[0], rawDir);
  }
  close(cmd[0]);

  std::vector<double> raw, reg;
  char buf[4096];
  bool ok = true;
  // The two round trips alternate in order, so that neither always follows
  // the other's wake-ups.
  bool rawFirst = true;
  for (auto _ : state) {
    double rawTime = 0, regTime = 0;
    for (int leg = 0; leg < 2; ++leg) {
      if ((leg == 0) == rawFirst) {
        // The floor: a raw inotify round trip.
        auto t0 = Clock::now();
        ok &= write(cmd[1], "r", 1) == 1;
        struct pollfd p = {ino, POLLIN, 0};
        ok &= poll(&p, 1, 10000) == 1 && read(ino, buf, sizeof buf) > 0;
        rawTime = std::chrono::duration<double>(Clock::now() - t0).count();
      } else {
        // The registry: request, write in the other process, signalled wait.
        ok &= RegNotifyChangeKeyValue(k, false, REG_NOTIFY_CHANGE_LAST_SET, ev, true) == 0;
        auto t0 = Clock::now();
        ok &= write(cmd[1], "g", 1) == 1;
        ok &= WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0;
        regTime = std::chrono::duration<double>(Clock::now() - t0).count();
      }
    }
    rawFirst = !rawFirst;
    if (!ok) {
      state.SkipWithError("a round trip failed");
      break;
    }
    raw.push_back(rawTime);
    reg.push_back(regTime);
    state.SetIterationTime(regTime);
  }
  close(cmd[1]);
  waitpid(pid, nullptr, 0);
  CloseHandle(ev);
  RegCloseKey(k);
  close(ino);
  SetRegistryRoot("");
  std::filesystem::remove_all(root);

  double rawMedian = Median(raw), regMedian = Median(reg);
  state.counters["floor_median_us"] = rawMedian * 1e6;
  state.counters["registry_median_us"] = regMedian * 1e6;
  state.counters["ratio_to_floor"] = rawMedian > 0 ? regMedian / rawMedian : 0;
}

BENCHMARK(BM_NotifyLatency)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
