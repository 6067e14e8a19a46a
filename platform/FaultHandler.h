// Hardware faults of the process (invalid memory access, arithmetic faults,
// illegal instructions, stack exhaustion) as seen by the platform layer.
//
// One handler per process. While installed it classifies each fault and
// either passes it to the `raise` hook (which may leave the handler by
// throwing, when the faulting code allows it) or writes the fatal report
// through the `report` hook and ends the process with the signal's usual
// status. A fault while a fault is being reported on the same process ends
// it at once. A handler installed before is chained: faults that arrive
// while this handler is not installed go to it as before.
#pragma once

namespace vozez::platform {

/// What went wrong.
enum class FaultKind {
  AccessViolation, StackOverflow, DivByZero, IntOverflow, ZeroDivide, InvalidOp, Overflow, Underflow,
  Privilege, Other,
};

/// One fault. `code` is the faulting instruction; `data` the address that
/// was accessed (access violations, stack exhaustion; else null).
struct FaultInfo {
  FaultKind kind = FaultKind::Other;
  int signal = 0;
  void* code = nullptr;
  void* data = nullptr;
  bool write = false;
};

struct FaultHooks {
  /// Called on the faulting thread, on the signal stack, when the faulting
  /// instruction is in the main program and raising was allowed
  /// (AllowFaultRaising). It may throw; when it returns, the fault is fatal.
  void (*raise)(const FaultInfo&) = nullptr;
  /// Called once for a fatal fault, in the signal handler: only what is safe
  /// there. The process ends with the signal's status when it returns.
  void (*report)(const FaultInfo&) = nullptr;
};

/// Installs the handler for the fault signals and an alternate signal stack
/// for the calling thread. Returns 0 or an error code; a second install
/// replaces the hooks. Main thread.
int InstallFaultHandler(const FaultHooks& hooks);
/// Puts back the handlers that were there before InstallFaultHandler.
void RestoreFaultHandler();
/// Whether the handler is installed.
bool FaultHandlerInstalled();

/// Declares that the main program was built so that a fault inside it can
/// unwind as an exception (the build's fault-exception option does this).
void AllowFaultRaising(bool allow);

/// Ends the process for `info` as its signal would: reports through the
/// `report` hook (once per process), then dies with the signal's status.
/// Safe in a signal handler.
[[noreturn]] void EndWithFault(const FaultInfo& info);

}  // namespace vozez::platform
