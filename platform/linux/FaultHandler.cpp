#include "platform/FaultHandler.h"

#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = std::size(kSignals);
// Room for the handler, the unwinder when a fault is raised, and the report.
constexpr std::size_t kAltStackSize = 256 * 1024;
// An access this close to the stack pointer is taken for stack exhaustion.
constexpr std::uintptr_t kStackReach = 64 * 1024;
// A fatal report that takes longer than this is cut short.
constexpr unsigned kReportSeconds = 10;

alignas(16) char g_altStack[kAltStackSize];
stack_t g_oldAltStack{};
struct sigaction g_old[kSignalCount]{};
FaultHooks g_hooks;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_allowRaise{false};
std::atomic<bool> g_reporting{false};
std::atomic<int> g_dyingSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The executable segments of the main program.
struct CodeRange {
  std::uintptr_t begin = 0, end = 0;
};
CodeRange g_code[8];
std::size_t g_codeCount = 0;

int CollectMainProgram(struct dl_phdr_info* info, size_t, void*) {
  for (int i = 0; i < info->dlpi_phnum && g_codeCount < std::size(g_code); ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    g_code[g_codeCount++] = {begin, begin + ph.p_memsz};
  }
  return 1;  // the main program is listed first
}

bool InMainProgram(const void* code) {
  const auto a = reinterpret_cast<std::uintptr_t>(code);
  for (std::size_t i = 0; i < g_codeCount; ++i)
    if (a >= g_code[i].begin && a < g_code[i].end) return true;
  return false;
}

int SlotOf(int sig) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return static_cast<int>(i);
  return -1;
}

[[noreturn]] void DieNow(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sys::SigAction(sig, &dfl, nullptr);
  sys::Raise(sig);
  _exit(128 + sig);
}

extern "C" void OnReportTimeout(int) { DieNow(g_dyingSignal.load()); }

FaultInfo Classify(int sig, siginfo_t* si, void* context) {
  FaultInfo info;
  info.signal = sig;
  const auto* uc = static_cast<const ucontext_t*>(context);
  std::uintptr_t sp = 0;
#if defined(__x86_64__)
  info.code = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  // Page-fault error code: bit 1 is set for a write.
  const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
  info.code = reinterpret_cast<void*>(uc->uc_mcontext.pc);
  sp = uc->uc_mcontext.sp;
  const bool write = false;
#else
  info.code = si->si_addr;
  const bool write = false;
  (void)uc;
#endif
  switch (sig) {
    case SIGSEGV:
    case SIGBUS: {
      info.data = si->si_addr;
      info.write = write;
      const auto a = reinterpret_cast<std::uintptr_t>(si->si_addr);
      const bool nearStack = sp != 0 && (a > sp ? a - sp : sp - a) <= kStackReach;
      info.kind = sig == SIGSEGV && nearStack ? FaultKind::StackOverflow : FaultKind::AccessViolation;
      break;
    }
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV: info.kind = FaultKind::DivByZero; break;
        case FPE_INTOVF: info.kind = FaultKind::IntOverflow; break;
        case FPE_FLTDIV: info.kind = FaultKind::ZeroDivide; break;
        case FPE_FLTOVF: info.kind = FaultKind::Overflow; break;
        case FPE_FLTUND: info.kind = FaultKind::Underflow; break;
        default: info.kind = FaultKind::InvalidOp; break;
      }
      break;
    case SIGILL: info.kind = FaultKind::Privilege; break;
    default: break;
  }
  if (!info.code) info.code = si->si_addr;
  return info;
}

[[noreturn]] void EndWithFaultIn(const FaultInfo& info, siginfo_t* si, void* context);

extern "C" void OnFault(int sig, siginfo_t* si, void* context) {
  if (g_reporting.load()) DieNow(sig);  // a fault while a fault is reported
  const FaultInfo info = Classify(sig, si, context);
  if (g_allowRaise.load() && g_hooks.raise && InMainProgram(info.code)) g_hooks.raise(info);
  EndWithFaultIn(info, si, context);
}

// `si` and `context` are the signal's, or null outside the signal handler
// (then a handler of before that wants them is not run).
void EndWithFaultIn(const FaultInfo& info, siginfo_t* si, void* context) {
  const int sig = info.signal;
  if (g_reporting.exchange(true)) DieNow(sig);
  g_dyingSignal.store(sig);
  struct sigaction alarmAction {};
  alarmAction.sa_handler = OnReportTimeout;
  sigemptyset(&alarmAction.sa_mask);
  sys::SigAction(SIGALRM, &alarmAction, nullptr);
  sys::Alarm(kReportSeconds);
  if (g_hooks.report) g_hooks.report(info);
  sys::Alarm(0);
  // A handler installed before this one has its turn; then the default.
  const int slot = SlotOf(sig);
  if (slot >= 0 && g_installed.load() && !(g_old[slot].sa_flags & SA_SIGINFO) &&
      g_old[slot].sa_handler != SIG_DFL && g_old[slot].sa_handler != SIG_IGN) {
    g_old[slot].sa_handler(sig);
  } else if (slot >= 0 && g_installed.load() && (g_old[slot].sa_flags & SA_SIGINFO) && g_old[slot].sa_sigaction &&
             si && context) {
    g_old[slot].sa_sigaction(sig, si, context);
  }
  DieNow(sig);
}

}  // namespace

void EndWithFault(const FaultInfo& info) { EndWithFaultIn(info, nullptr, nullptr); }

int InstallFaultHandler(const FaultHooks& hooks) {
  g_hooks = hooks;
  if (g_installed.load()) return 0;
  if (g_codeCount == 0) dl_iterate_phdr(&CollectMainProgram, nullptr);
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  if (sys::SigAltStack(&ss, &g_oldAltStack) != 0) return errno;
  struct sigaction sa {};
  sa.sa_sigaction = OnFault;
  sigemptyset(&sa.sa_mask);
  // Left by an exception rather than by a return: the signal must not stay
  // blocked.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (sys::SigAction(kSignals[i], &sa, &g_old[i]) != 0) {
      const int err = errno;
      for (std::size_t j = 0; j < i; ++j) sys::SigAction(kSignals[j], &g_old[j], nullptr);
      sys::SigAltStack(&g_oldAltStack, nullptr);
      return err;
    }
  }
  g_installed.store(true);
  return 0;
}

void RestoreFaultHandler() {
  if (!g_installed.exchange(false)) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) sys::SigAction(kSignals[i], &g_old[i], nullptr);
  sys::SigAltStack(&g_oldAltStack, nullptr);
  g_hooks = {};
}

bool FaultHandlerInstalled() { return g_installed.load(); }

void AllowFaultRaising(bool allow) { g_allowRaise.store(allow); }

}  // namespace vozez::platform

// Called from a program built with the fault-exception option.
extern "C" void vozez_fault_exceptions_enable() { vozez::platform::AllowFaultRaising(true); }
