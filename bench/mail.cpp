// Composing a mail with a 3 MB screenshot and a 10 MB log through the
// sendmail transport, against the floor of the same work by hand: the same
// files base64-encoded and written through a pipe to the same program. Both
// start one process (a stand-in sendmail that discards its input, first on
// PATH). The counter "ratio" is the first over the second (goal: at most 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/Mail.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Setup {
  Setup() {
    std::string tmpl = (fs::temp_directory_path() / "vozez-bench-mail-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    const std::string tool = dir + "/sendmail";
    std::ofstream(tool) << "#!/bin/sh\nexec cat > /dev/null\n";
    ::chmod(tool.c_str(), 0755);
    ::setenv("PATH", (dir + ":" + ::getenv("PATH")).c_str(), 1);
    std::mt19937 rng(42);
    auto file = [&](const char* name, std::size_t size) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
      return dir + "/" + name;
    };
    screenshot = file("QZL1A2B.bmp", 3 << 20);
    log = file("app.log", 10 << 20);
  }
  ~Setup() { fs::remove_all(dir); }
  std::string dir, screenshot, log;
};

// The floor: base64 of each file through a pipe to the stand-in.
bool PipeBase64(const std::vector<std::string>& files) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  char name[] = "sendmail";
  char* argv[] = {name, nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "sendmail", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) return false;
  std::vector<char> in(64 << 10), out(in.size() * 4 / 3 + in.size() / 36 + 16);
  bool ok = true;
  for (const std::string& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    gint state = 0, save = 0;
    ssize_t n;
    while ((n = ::read(fd, in.data(), in.size())) > 0) {
      const gsize m = g_base64_encode_step(reinterpret_cast<const guchar*>(in.data()), static_cast<gsize>(n), TRUE,
                                           out.data(), &state, &save);
      ok = ok && ::write(fds[1], out.data(), m) == static_cast<ssize_t>(m);
    }
    const gsize m = g_base64_encode_close(TRUE, out.data(), &state, &save);
    ok = ok && ::write(fds[1], out.data(), m) == static_cast<ssize_t>(m);
    ::close(fd);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_SendmailTransport_3MBScreenshot_10MBLog(benchmark::State& state) {
  Setup setup;
  vozez::platform::MailMessage message;
  message.Subject = "Crash report";
  message.NoteText = "The log and a screenshot are attached.";
  message.Recipients = {{vozez::platform::MAPI_TO, "support@example.com", "support@example.com"}};
  message.Attachments = {{setup.screenshot, "QZL1A2B.bmp", false}, {setup.log, "app.log", false}};
  Clock::duration mailTime{}, floorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (vozez::platform::SendMail(message, false) != 0) state.SkipWithError("SendMail");
    const auto t1 = Clock::now();
    if (!PipeBase64({setup.screenshot, setup.log})) state.SkipWithError("floor");
    const auto t2 = Clock::now();
    mailTime += t1 - t0;
    floorTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(mailTime).count() / std::chrono::duration<double>(floorTime).count();
}
BENCHMARK(BM_SendmailTransport_3MBScreenshot_10MBLog)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
