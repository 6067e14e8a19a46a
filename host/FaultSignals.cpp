/*
 * Turns faults reported by the platform fault handler into the run-time library's exception
 * classes. RaiseFault remembers the fault per thread and throws at it; ReportFault builds the same
 * exception only to hand it to the report procedure. OnTerminate ends the process with the fault's
 * status when that remembered exception escapes uncaught. The install and restore calls share the
 * report procedure, its data and the previous terminate handler through file-scope state.
 */
#include "host/FaultSignals.h"

#include <exception>

#include "host/ExceptHook.h"
#include "platform/FaultHandler.h"
#include "platform/Interrupts.h"

namespace vozez {

namespace {

TFaultReportProc g_report = nullptr;
void* g_reportData = nullptr;
std::terminate_handler g_oldTerminate = nullptr;
// The fault last raised on this thread, for a raise that nothing catches.
thread_local platform::FaultInfo t_raised;

[[noreturn]] void ThrowFault(const platform::FaultInfo& f) {
  using K = platform::FaultKind;
  // The recorded throw site becomes the faulting instruction instead of this function, and
  // ExceptAddr and OnTerminate read it back.
  excepthook::SetNextThrowSite(f.code);
  switch (f.kind) {
    case K::AccessViolation:
      throw EAccessViolation(Format("Access violation at address %p. %s of address %p",
                                    {f.code, String(f.write ? "Write" : "Read"), f.data}));
    case K::StackOverflow: throw EStackOverflow("Stack overflow");
    case K::DivByZero: throw EDivByZero("Division by zero");
    case K::IntOverflow: throw EIntOverflow("Integer overflow");
    case K::ZeroDivide: throw EZeroDivide("Floating point division by zero");
    case K::InvalidOp: throw EInvalidOp("Invalid floating point operation");
    case K::Overflow: throw EOverflow("Floating point overflow");
    case K::Underflow: throw EUnderflow("Floating point underflow");
    case K::Privilege: throw EPrivilege("Privileged instruction");
    case K::Other: break;
  }
  // K::Other and any unlisted kind fall through to a generic exception that names the signal
  // number.
  throw EExternalException(Format("External exception %d", {f.signal}));
}

void RaiseFault(const platform::FaultInfo& f) {
  t_raised = f;
  ThrowFault(f);
}

void ReportFault(const platform::FaultInfo& f) {
  if (!g_report) return;
  try {
    ThrowFault(f);
  } catch (Exception& e) {
    g_report(e, g_reportData);
  }
}

// A raised fault that nothing catches ends the process as the fault would.
void OnTerminate() {
  if (t_raised.signal != 0) {
    try {
      if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (EExternal&) {
      // Only the exception thrown for the remembered fault matches, because its recorded site
      // equals the fault's code address; any other EExternal goes on to the previous handler and
      // abort.
      if (excepthook::ThrowSite(std::current_exception()) == t_raised.code) platform::EndWithFault(t_raised);
    } catch (...) {
    }
  }
  if (g_oldTerminate) g_oldTerminate();
  std::abort();
}

}  // namespace

bool InstallFaultExceptions(TFaultReportProc report, void* data) {
  platform::FaultHooks hooks;
  hooks.raise = &RaiseFault;
  hooks.report = &ReportFault;
  const bool wasInstalled = platform::FaultHandlerInstalled();
  if (platform::InstallFaultHandler(hooks) != 0) return false;
  g_report = report;
  g_reportData = data;
  // Terminate and interrupts are hooked only on the first install, so a repeat call just replaces
  // the report and never saves OnTerminate as the old handler.
  if (!wasInstalled) {
    g_oldTerminate = std::set_terminate(&OnTerminate);
    platform::CaptureInterrupts();
  }
  return true;
}

void RestoreFaultExceptions(void* data) {
  if (data != g_reportData || !platform::FaultHandlerInstalled()) return;
  platform::RestoreFaultHandler();
  platform::ReleaseInterrupts();
  if (std::get_terminate() == &OnTerminate) std::set_terminate(g_oldTerminate);
  g_report = nullptr;
  g_reportData = nullptr;
}

}  // namespace vozez
