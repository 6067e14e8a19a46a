// The fault handler: classification, the report, chaining to the handler of
// before, the second fault, and restoring.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/FaultHandler.h"
#include "../SanitizerSkips.h"

namespace vozez::platform {
namespace {

// Uses write on fd 2 rather than stdio, since the report hooks run inside the fault handler and
// write is async-signal-safe; the death tests match this stderr text.
void WriteText(const char* text) { [[maybe_unused]] auto n = write(2, text, std::strlen(text)); }

// Report hook whose output lets the death tests check the classification and the read or write
// flag.
void ReportKind(const FaultInfo& info) {
  WriteText(info.kind == FaultKind::AccessViolation ? "reported access violation" : "reported other");
  WriteText(info.write ? " write\n" : " read\n");
}

extern "C" void PriorHandler(int) {
  WriteText("prior handler\n");
  // Exit code 42 tells EXPECT_EXIT that control reached the handler that was installed before.
  _exit(42);
}

// The fault is the point: the undefined-behaviour checks stay out of it.
__attribute__((no_sanitize("undefined"))) void NullWrite() {
  // The volatile pointer keeps the compiler from dropping or folding the null store.
  volatile int* volatile p = nullptr;
  *p = 1;
}

TEST(FaultHandlerDeathTest, AFatalFaultIsReportedThenTheHandlerOfBeforeRuns) {
  // In the death-test child, PriorHandler is installed before InstallFaultHandler, and exit code 3
  // marks a failed install; the expected text shows the report comes before the chained handler.
  EXPECT_EXIT(
      {
        struct sigaction prior {};
        prior.sa_handler = PriorHandler;
        sigemptyset(&prior.sa_mask);
        sigaction(SIGSEGV, &prior, nullptr);
        FaultHooks hooks;
        hooks.report = &ReportKind;
        if (InstallFaultHandler(hooks) != 0) _exit(3);
        NullWrite();
      },
      ::testing::ExitedWithCode(42), "reported access violation write\nprior handler");
}

TEST(FaultHandlerDeathTest, WithoutAPriorHandlerTheProcessDiesOfTheSignal) {
  VOZEZ_SKIP_UNDER_TSAN();
  struct Case {
    const char* name;
    int signal;
    void (*fault)();
  };
  const Case cases[] = {
      {"segv", SIGSEGV, [] { NullWrite(); }},
      {"ill", SIGILL, [] { __builtin_trap(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in its own child; dying of the same signal shows the handler let the default
    // action end the process after reporting.
    EXPECT_EXIT(
        {
          signal(c.signal, SIG_DFL);  // no handler of before (a sanitizer may have one)
          FaultHooks hooks;
          hooks.report = &ReportKind;
          if (InstallFaultHandler(hooks) != 0) _exit(3);
          c.fault();
        },
        ::testing::KilledBySignal(c.signal), "reported");
  }
}

// Report hook that faults itself; its last line must never print.
void FaultingReport(const FaultInfo&) {
  WriteText("report starts\n");
  NullWrite();
  WriteText("report ends\n");
}

TEST(FaultHandlerDeathTest, AFaultWhileReportingEndsTheProcessAtOnce) {
  // The trap raises SIGILL, the report then faults with SIGSEGV, and the process must die of that
  // SIGSEGV with stderr ending right after "report starts".
  EXPECT_EXIT(
      {
        FaultHooks hooks;
        hooks.report = &FaultingReport;
        signal(SIGILL, SIG_DFL);
        if (InstallFaultHandler(hooks) != 0) _exit(3);
        __builtin_trap();
      },
      ::testing::KilledBySignal(SIGSEGV), "report starts\n$");
}

// Runs in the test process itself, not a death-test child, so the handlers present before are
// saved and put back at the end.
TEST(FaultHandler, RestorePutsBackTheHandlersOfBefore) {
  struct sigaction prior {};
  prior.sa_handler = PriorHandler;
  sigemptyset(&prior.sa_mask);
  struct sigaction saved[2]{};
  const int signals[] = {SIGSEGV, SIGFPE};
  // PriorHandler goes on both signals, and the earlier actions are kept in saved.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(sigaction(signals[i], &prior, &saved[i]), 0);
  ASSERT_EQ(InstallFaultHandler(FaultHooks{}), 0);
  EXPECT_TRUE(FaultHandlerInstalled());
  for (int sig : signals) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    EXPECT_NE(now.sa_handler, &PriorHandler);
  }
  RestoreFaultHandler();
  EXPECT_FALSE(FaultHandlerInstalled());
  for (int i = 0; i < 2; ++i) {
    struct sigaction now {};
    sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, &PriorHandler);
    // Puts back the actions from before this test so later tests see them unchanged.
    sigaction(signals[i], &saved[i], nullptr);
  }
}

}  // namespace
}  // namespace vozez::platform
