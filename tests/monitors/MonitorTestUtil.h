// What the monitor tests share: scratch folders, changes made by other
// processes, pumping the main thread's synchronisation queue, and the
// process's thread count.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/Threads.h"

namespace vozez::testing {

/// Runs `argv` in a child process with `dir` as its current directory; true
/// when it exited with 0.
inline bool RunIn(const std::string& dir, const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// `script` run by sh in `dir`, in a child process.
inline bool Sh(const std::string& dir, const std::string& script) {
  return RunIn(dir, {"/bin/sh", "-ec", script});
}

/// Serves the main thread's queue until `done` holds or `timeoutMs` passed;
/// returns `done()`. The time-out only matters when a test fails.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    CheckSynchronize(20);
  }
  return true;
}

/// Serves the queue for a short while, for what a change might still report.
inline void PumpBriefly() {
  for (int i = 0; i < 5; ++i) CheckSynchronize(10);
}

/// The number of threads of this process. The first call starts and joins a
/// thread, so that helper threads that a runtime (a sanitizer) starts with
/// the first thread are counted from the start.
inline int ThreadCount() {
  static const bool warm = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warm;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

/// A fresh scratch folder, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vozez-mon-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vozez::testing
