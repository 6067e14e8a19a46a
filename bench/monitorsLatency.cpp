// The monitors against floors measured in the same run:
// - a folder change made by another process until the handler runs on the
//   main thread, against a raw inotify read of the same kind of change;
// - a registry value written by another process until the handler runs on
//   the main thread, against the registry store's own signalled wait;
// - the wake-ups of an idle monitor's threads over ten seconds (from /proc);
// - 10,000 files created in a burst while the main thread is busy: the kinds
//   reported afterwards, and the growth of the resident memory.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "monitors/LogFile.h"
#include "monitors/LogRegistry.h"
#include "platform/Registry.h"

namespace {

using namespace vozez;
namespace p = vozez::platform;
using Clock = std::chrono::steady_clock;

using vozez::bench::Median;

std::string TempRoot() {
  std::string root = (std::filesystem::temp_directory_path() / "vozez-bench-mon-XXXXXX").string();
  return mkdtemp(root.data()) ? root : std::string();
}

// Receives the monitors' events on the main thread.
class TSink : public TComponent {
  VOZEZ_CLASS(TSink, TComponent)
 public:
  TSink() : TComponent(nullptr) {}
  int count = 0;
  std::set<int> kinds;
  void File(TObject*, TFileNotificationOption Action) {
    ++count;
    kinds.insert(Action);
  }
  void Key(TObject*) { ++count; }
};
VOZEZ_IMPLEMENT_CLASS(TSink, TComponent)

// The changing process: on 'f' creates the next file in dirA, on 'r' the
// next file in dirB, on 'g' sets a registry value; ends at end of input.
[[noreturn]] void Writer(int cmdFd, const std::string& dirA, const std::string& dirB) {
  HKEY k = 0;
  if (p::RegCreateKeyEx(p::HKEY_CURRENT_USER, "Bench", p::KEY_ALL_ACCESS, &k) != 0) _exit(1);
  std::uint32_t n = 0;
  char c;
  while (read(cmdFd, &c, 1) == 1) {
    ++n;
    if (c == 'f' || c == 'r') {
      std::string name = (c == 'f' ? dirA : dirB) + "/f" + std::to_string(n);
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(2);
      close(fd);
    } else if (p::RegSetValueEx(k, "v", p::RegValue::Dword(n)) != 0) {
      _exit(4);
    }
  }
  _exit(0);
}

struct WriterProcess {
  int cmd = -1;
  pid_t pid = -1;
  WriterProcess(const std::string& dirA, const std::string& dirB) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[1]);
      Writer(fds[0], dirA, dirB);
    }
    close(fds[0]);
    cmd = fds[1];
  }
  bool Send(char c) { return write(cmd, &c, 1) == 1; }
  ~WriterProcess() {
    close(cmd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// Serves the main thread's queue until `sink` has counted past `before`.
bool ServeUntil(const TSink& sink, int before, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (sink.count <= before) {
    if (Clock::now() >= end) return false;
    CheckSynchronize(timeoutMs);
  }
  return true;
}

// Runs the floor's and the monitor's round trips alternately (so that
// neither always follows the other's wake-ups); each leg returns its time in
// seconds, or a negative value when it failed. Reports both medians and the
// ratio.
template <class FloorLeg, class MonitorLeg>
void Alternate(benchmark::State& state, FloorLeg floorLeg, MonitorLeg monitorLeg) {
  std::vector<double> floor, mon;
  bool floorFirst = true;
  for (auto _ : state) {
    double f = 0, m = 0;
    if (floorFirst) {
      f = floorLeg();
      m = monitorLeg();
    } else {
      m = monitorLeg();
      f = floorLeg();
    }
    floorFirst = !floorFirst;
    if (f < 0 || m < 0) {
      state.SkipWithError("a round trip failed");
      break;
    }
    floor.push_back(f);
    mon.push_back(m);
    state.SetIterationTime(m);
  }
  const double fm = Median(floor), mm = Median(mon);
  state.counters["floor_median_us"] = fm * 1e6;
  state.counters["monitor_median_us"] = mm * 1e6;
  state.counters["ratio_to_floor"] = fm > 0 ? mm / fm : 0;
}

double Since(Clock::time_point t0, bool ok) {
  return ok ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
}

void BM_FolderChangeLatency(benchmark::State& state) {
  const std::string root = TempRoot();
  const std::string watched = root + "/watched", raw = root + "/raw";
  std::filesystem::create_directories(watched);
  std::filesystem::create_directories(raw);
  p::SetRegistryRoot(root + "/store");
  int ino = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(ino, raw.c_str(), IN_CREATE);
  TSink sink;
  TQZFileLog log(&sink);
  log.SetFolder(watched);
  log.SetOptions({foFile});
  log.SetOnFileNotification(TFileNotifyEvent::Bind<&TSink::File>(&sink));
  log.SetActive(true);
  WriterProcess writer(watched, raw);
  char buf[4096];
  Alternate(
      state,
      [&] {
        auto t0 = Clock::now();
        struct pollfd pf = {ino, POLLIN, 0};
        bool ok = writer.Send('r') && poll(&pf, 1, 10000) == 1 && read(ino, buf, sizeof buf) > 0;
        return Since(t0, ok);
      },
      [&] {
        const int before = sink.count;
        auto t0 = Clock::now();
        bool ok = writer.Send('f') && ServeUntil(sink, before, 10000);
        return Since(t0, ok);
      });
  log.SetActive(false);
  close(ino);
  p::SetRegistryRoot("");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_FolderChangeLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_RegistryChangeLatency(benchmark::State& state) {
  const std::string root = TempRoot();
  p::SetRegistryRoot(root + "/store");
  HKEY k = 0;
  p::RegCreateKeyEx(p::HKEY_CURRENT_USER, "Bench", p::KEY_ALL_ACCESS, &k);
  p::HANDLE ev = p::CreateEvent(false, false);
  TSink sink;
  TQZRegistryLog log(&sink);
  log.SetRootKey(p::HKEY_CURRENT_USER);
  log.SetKey("Bench");
  log.SetOptions({roLastSet});
  log.SetOnRegistryNotification(TNotifyEvent::Bind<&TSink::Key>(&sink));
  WriterProcess writer(root, root);
  Alternate(
      state,
      [&] {
        // The floor: the store's own request and signalled wait.
        bool ok = p::RegNotifyChangeKeyValue(k, false, p::REG_NOTIFY_CHANGE_LAST_SET, ev, true) == 0;
        auto t0 = Clock::now();
        ok = ok && writer.Send('g') && p::WaitForSingleObject(ev, 10000) == p::WAIT_OBJECT_0;
        return Since(t0, ok);
      },
      [&] {
        // The monitor is activated for each round trip (its request is in
        // place when SetActive returns) and stopped after it, so that the
        // floor's change is never its.
        log.SetActive(true);
        const int before = sink.count;
        auto t0 = Clock::now();
        bool ok = writer.Send('g') && ServeUntil(sink, before, 10000);
        double t = Since(t0, ok);
        log.SetActive(false);
        return t;
      });
  p::CloseHandle(ev);
  p::RegCloseKey(k);
  p::SetRegistryRoot("");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_RegistryChangeLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

std::set<std::string> Tasks() {
  std::set<std::string> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(e->d_name);
    closedir(d);
  }
  return tids;
}

// Voluntary and involuntary context switches of one thread of this process.
long Switches(const std::string& tid) {
  std::ifstream in("/proc/self/task/" + tid + "/status");
  std::string line;
  long n = 0;
  while (std::getline(in, line))
    if (line.find("ctxt_switches:") != std::string::npos) n += std::stol(line.substr(line.find(':') + 1));
  return n;
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void BM_IdleWakeups(benchmark::State& state) {
  const std::string root = TempRoot();
  p::SetRegistryRoot(root + "/store");
  HKEY k = 0;
  p::RegCreateKeyEx(p::HKEY_CURRENT_USER, "Idle", p::KEY_ALL_ACCESS, &k);
  p::RegCloseKey(k);
  std::filesystem::create_directories(root + "/watched");
  for (auto _ : state) {
    const std::set<std::string> before = Tasks();
    TSink sink;
    TQZFileLog files(&sink);
    files.SetFolder(root + "/watched");
    files.SetOptions({foFile, foFolder, foAttributes, foSize, foTime, foWatchSubFolders});
    files.SetActive(true);
    TQZRegistryLog keys(&sink);
    keys.SetRootKey(p::HKEY_CURRENT_USER);
    keys.SetKey("Idle");
    keys.SetActive(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the threads settle in their waits
    std::vector<std::string> mine;
    for (const auto& t : Tasks())
      if (!before.count(t)) mine.push_back(t);
    long start = 0, end = 0;
    for (const auto& t : mine) start += Switches(t);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (const auto& t : mine) end += Switches(t);
    state.counters["threads"] = static_cast<double>(mine.size());
    state.counters["wakeups_10s"] = static_cast<double>(end - start);
  }
  p::SetRegistryRoot("");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BurstWhileBusy(benchmark::State& state) {
  const std::string root = TempRoot();
  const std::string watched = root + "/watched";
  for (auto _ : state) {
    std::filesystem::remove_all(watched);
    std::filesystem::create_directories(watched);
    TSink sink;
    TQZFileLog log(&sink);
    log.SetFolder(watched);
    log.SetOptions({foFile, foFolder, foAttributes, foSize, foTime});
    log.SetOnFileNotification(TFileNotifyEvent::Bind<&TSink::File>(&sink));
    log.SetActive(true);
    const long rss0 = ResidentKb();
    // The burst, by another process, while this thread serves nothing.
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 10000; ++i) {
        std::string name = watched + "/f" + std::to_string(i);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, "x", 1) != 1) _exit(1);
        close(fd);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const long rss1 = ResidentKb();
    // Now served: one report per kind that changed, then quiet.
    const auto quietAfter = std::chrono::milliseconds(300);
    auto last = Clock::now();
    int seen = 0;
    while (Clock::now() - last < quietAfter) {
      CheckSynchronize(20);
      if (sink.count != seen) {
        seen = sink.count;
        last = Clock::now();
      }
    }
    state.counters["reports"] = sink.count;
    state.counters["file_size_time_reported"] =
        sink.kinds.count(foFile) && sink.kinds.count(foSize) && sink.kinds.count(foTime);
    state.counters["folder_or_attributes_reported"] = sink.kinds.count(foFolder) + sink.kinds.count(foAttributes);
    state.counters["rss_growth_kb"] = static_cast<double>(rss1 - rss0);
    log.SetActive(false);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BurstWhileBusy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
