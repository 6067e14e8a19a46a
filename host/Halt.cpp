// The process exit code in force and the orderly exit.
#include <atomic>
#include <cstdlib>

#include "host/System.h"

namespace vozez {

namespace {
std::atomic<int> exitCode{0};
}  // namespace

int ExitCode() { return exitCode.load(); }
void SetExitCode(int code) { exitCode.store(code); }
void Halt() { std::exit(ExitCode()); }

}  // namespace vozez
