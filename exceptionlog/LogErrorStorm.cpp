// The exception log's storm protection.
#include <chrono>

#include "exceptionlog/LogError.h"
#include "host/SysUtils.h"

namespace vozez {

// A Limit of 0 admits the record without reading the clock or touching the table. Otherwise the
// occurrence is keyed by class name and ExceptAddr(). Any storms that ended are written before
// this returns its verdict.
bool TQZExceptionLog::AdmitRecord(Exception& E) {
  if (FStorm.Limit() == 0) return true;
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::vector<TQZExceptionStorm::Summary> ended;
  const bool admitted = FStorm.Admit(E.ClassName(), ExceptAddr(), now, ended);
  WriteStormSummaries(ended);
  return admitted;
}

// With no log file, ended summaries are dropped, not kept for later. Each one becomes an "ERROR"
// item, with a trailing line break in text format.
void TQZExceptionLog::WriteStormSummaries(const std::vector<TQZExceptionStorm::Summary>& ended) {
  if (LogFile().empty()) return;
  for (const TQZExceptionStorm::Summary& s : ended) {
    String LogText = FormatItem("MESSAGE", StormSummaryText(s));
    if (Formatting() == qzlfText) LogText += "\r\n";
    WriteAsString("ERROR", LogText);
  }
}

}  // namespace vozez
