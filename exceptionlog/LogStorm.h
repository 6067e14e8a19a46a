// Storm protection for the exception log: the same exception class from the
// same address, repeated too often, is counted instead of written.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "host/System.h"

namespace vozez {

/// Counts exceptions by (class name, address). Within a window of `Seconds`
/// that starts at the first occurrence of a key, the first `Limit`
/// occurrences are admitted and the rest counted. A storm ends when its
/// window has passed and the key comes again or another key arrives; its
/// count is then handed out once as a summary. `Limit` 0 admits everything.
/// Used by one thread at a time.
class TQZExceptionStorm {
 public:
  struct Summary {
    String className;
    void* address;
    int repeated;
  };

  int Limit() const { return FLimit; }
  void SetLimit(int v) { FLimit = v < 0 ? 0 : v; }
  int Seconds() const { return FSeconds; }
  void SetSeconds(int v) { FSeconds = v < 0 ? 0 : v; }

  /// Records one occurrence at `now` (seconds on any steady clock) and says
  /// whether it is to be written. Summaries of storms that ended are added
  /// to `ended`.
  bool Admit(const String& className, void* address, double now, std::vector<Summary>& ended);
  /// Ends every storm: the summaries of those with a count. Clears the table.
  std::vector<Summary> Flush();

 private:
  struct Entry {
    double start;
    int seen;
  };
  using Key = std::pair<String, void*>;
  int FLimit = 0;
  int FSeconds = 60;
  std::map<Key, Entry> FEntries;
};

/// The text of a storm's summary: "<class> at <address> repeated N times".
String StormSummaryText(const TQZExceptionStorm::Summary& s);

}  // namespace vozez
