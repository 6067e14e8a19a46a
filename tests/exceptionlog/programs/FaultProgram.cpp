// A program that makes one hardware fault, named by its first argument,
// while an exception log writes to the file given as the second argument.
// Each fault happens in a function of its own on a known line; the program
// prints "line N" before the fault. It catches whatever comes out of the
// fault, hands it to the application, and prints "continued" ("sigint" is
// taken by the application's message loop instead). With a third argument
// "filtered" the fault's class is taken out of the log's filter; with
// "save-faults" the log's OnSaveException makes an access violation; with
// "worker" the fault happens on a worker thread.
#include <fenv.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "exceptionlog/LogError.h"

using namespace vozez;

// The faults are the point: the undefined-behaviour checks stay out of them.
#define VOZEZ_FAULTS_ON_PURPOSE __attribute__((no_sanitize("undefined")))

namespace {

void Line(int line) {
  std::printf("line %d\n", line);
  std::fflush(stdout);
}

[[gnu::noinline]] VOZEZ_FAULTS_ON_PURPOSE void NullWrite() {
  volatile int* volatile p = nullptr;
  Line(__LINE__); *p = 1;
}

[[gnu::noinline]] VOZEZ_FAULTS_ON_PURPOSE int UnmappedRead() {
  const long page = sysconf(_SC_PAGESIZE);
  void* m = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(m, static_cast<size_t>(page));
  const int* volatile p = static_cast<const int*>(m);
  Line(__LINE__); return *p;
}

[[gnu::noinline]] VOZEZ_FAULTS_ON_PURPOSE int IntDivide() {
  volatile int a = 7, b = 0;
  Line(__LINE__); return a / b;
}

[[gnu::noinline]] VOZEZ_FAULTS_ON_PURPOSE double FloatDivide() {
  feenableexcept(FE_DIVBYZERO);
  volatile double a = 1.0, b = 0.0;
  double r = 0;
  Line(__LINE__); r = a / b;
  fedisableexcept(FE_DIVBYZERO);
  return r;
}

[[gnu::noinline]] void Illegal() {
  Line(__LINE__); __builtin_trap();
}

volatile bool neverStop = false;
[[gnu::noinline]] VOZEZ_FAULTS_ON_PURPOSE int Recurse(int depth) {
  if (neverStop) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
[[gnu::noinline]] int Unbounded() {
  Line(__LINE__); return Recurse(0);
}

[[gnu::noinline]] void Interrupt() {
  raise(SIGINT);
  Application()->ProcessMessages();
}

struct Fault {
  const char* name;
  void (*make)();
  TQZExceptionStandards filters;  // the values that may decide for its class
};
const Fault kFaults[] = {
    {"null-write", [] { NullWrite(); }, {efAccessViolation}},
    {"unmapped-read", [] { (void)UnmappedRead(); }, {efAccessViolation}},
    {"int-divide", [] { (void)IntDivide(); }, {efIntError, efDivByZero}},
    {"float-divide", [] { (void)FloatDivide(); }, {efMathError, efZeroDivide}},
    {"illegal", [] { Illegal(); }, {efPrivilege}},
    {"recursion", [] { (void)Unbounded(); }, {efStackOverflow}},
    {"sigint", [] { Interrupt(); }, {efControlC}},
};

void FaultingSave(TObject*, Exception&, String&, bool&) { NullWrite(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <fault> <log file> [filtered|save-faults|worker]\n", argv[0]);
    return 2;
  }
  const Fault* fault = nullptr;
  for (const Fault& f : kFaults)
    if (std::strcmp(f.name, argv[1]) == 0) fault = &f;
  if (!fault) return 2;
  const String mode = argc > 3 ? argv[3] : "";
  auto* log = new TQZExceptionLog(nullptr);
  log->SetLogFile(argv[2]);
  log->SetFormats(TQZExceptionLog::kDefaultFormats + TQZLFormats{lfExceptionClassName, lfSourceLine});
  log->SetErrorDialog(edNone);
  if (mode == "filtered") log->SetFilterStandard(log->FilterStandard() - fault->filters);
  if (mode == "save-faults") log->SetOnSaveException(TQZLSaveExceptionEvent(&FaultingSave));
  log->SetActive(true);

  if (mode == "worker") {
    std::exception_ptr caught;
    std::thread worker([&] {
      try {
        fault->make();
      } catch (...) {
        caught = std::current_exception();
      }
    });
    worker.join();
    try {
      if (caught) std::rethrow_exception(caught);
    } catch (...) {
      Application()->HandleException(Application());
    }
  } else {
    try {
      fault->make();
    } catch (...) {
      Application()->HandleException(Application());
    }
  }
  std::printf("continued\n");
  delete log;
  return 0;
}
