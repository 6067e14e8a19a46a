// Runs a program through the shell and collects its output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vozez::testing {

struct ProgramResult {
  int rc = -1;      // the exit code, -1 when it did not exit normally
  std::string out;  // standard output, and standard error when asked
};

inline ProgramResult RunProgram(const std::string& cmd, bool withStderr = true) {
  ProgramResult r;
  FILE* p = ::popen((cmd + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace vozez::testing
