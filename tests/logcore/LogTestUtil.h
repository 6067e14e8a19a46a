// Helpers shared by the log core tests: a fresh directory per test, whole
// files as bytes, and a real Python for parsing what the log core wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "logcore/LogBase.h"

namespace vozez::testutil {

namespace fs = std::filesystem;

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// Runs `script` with /usr/bin/python3 (the system's, with its packages) and
/// `arg` as sys.argv[1]; returns what it printed. `status` gets the exit code.
inline std::string RunPython(const std::string& script, const std::string& arg, int* status = nullptr) {
  const std::string scriptPath = fs::temp_directory_path() / ("vozez-py-" + std::to_string(::getpid()) + ".py");
  Spit(scriptPath, script);
  const std::string cmd = "/usr/bin/python3 '" + scriptPath + "' '" + arg + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  fs::remove(scriptPath);
  return out;
}

/// True when another thread can take the log write lock now.
inline bool LockIsFreeForAnotherThread() {
  bool free = false;
  std::thread t([&] {
    if (LogWriteLock().TryEnter()) {
      free = true;
      LogWriteLock().Leave();
    }
  });
  t.join();
  return free;
}

/// A fresh directory per test, made the current directory for the test and
/// removed afterwards (the previous current directory is restored).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vozez-logcore-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    savedCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(savedCwd_);
    fs::remove_all(dir_);
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;

 private:
  fs::path savedCwd_;
};

}  // namespace vozez::testutil
