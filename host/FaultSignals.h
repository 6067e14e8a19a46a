// Hardware faults as the run-time library's exception classes.
//
// While installed, a fault in the main program's own code built for fault
// exceptions (the CMake function vozez_fault_exceptions) is raised as an
// exception at the faulting instruction: EAccessViolation (with the address
// and whether it was read or written), EStackOverflow, EDivByZero,
// EIntOverflow, EZeroDivide, EInvalidOp, EOverflow, EUnderflow or
// EPrivilege, with ExceptAddr the faulting instruction. It unwinds like any
// exception and the program goes on where it is caught.
//
// The user's interrupt request (Ctrl+C) is taken by the application's
// message loop, which raises EControlC there and hands it to the
// application's exception handling; the program goes on.
//
// Any other fault, and a raised one that nothing catches, is fatal: the
// report procedure runs once with that exception current, then the process
// ends with the signal's status. The report runs inside the signal handler,
// where little is safe: a fault during it ends the process at once, and a
// report that does not finish in time is cut short the same way.
#pragma once

#include "host/SysUtils.h"

namespace vozez {

/// Runs for a fatal fault with `E` the current exception; `data` as given.
using TFaultReportProc = void (*)(Exception& E, void* data);

/// Installs fault raising, with `report` for fatal faults. A later call
/// replaces the report procedure. Returns false (and changes nothing) when
/// the system refused the handler. Main thread.
bool InstallFaultExceptions(TFaultReportProc report, void* data);
/// Removes it and puts back the handlers of before, when `data` is the one
/// installed. Main thread.
void RestoreFaultExceptions(void* data);

}  // namespace vozez
