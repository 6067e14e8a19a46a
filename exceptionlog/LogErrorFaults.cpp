// The exception log's hold on hardware faults.
#include "exceptionlog/LogError.h"
#include "host/FaultSignals.h"

namespace vozez {

void TQZExceptionLog::SetActive(bool Value) {
  // The base runs first, so Active() below already holds the new value; in design state the fault
  // handlers are left alone.
  TQZLogBase::SetActive(Value);
  if (HasState(csDesigning)) return;
  if (Active()) InstallFaultExceptions(&TQZExceptionLog::ReportFatalFault, this);
  else RestoreFaultExceptions(this);
}

// Static trampoline for the fault hook: `log` is the `this` given at install, and the fault goes
// through the normal handler with Application as sender.
void TQZExceptionLog::ReportFatalFault(Exception& E, void* log) {
  auto* self = static_cast<TQZExceptionLog*>(log);
  self->DoException(Application(), E);
}

}  // namespace vozez
