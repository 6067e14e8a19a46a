/*
 * Maintains TQZExceptionStorm's table of (class, address) keys. Admit first removes keys whose
 * window has passed, reporting those over the limit, and then counts the new occurrence. Flush
 * reports and removes all keys at once.
 */
#include "exceptionlog/LogStorm.h"

#include "host/SysUtils.h"

namespace vozez {

bool TQZExceptionStorm::Admit(const String& className, void* address, double now, std::vector<Summary>& ended) {
  if (FLimit == 0) return true;
  // Storms whose window has passed end now.
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    // The test is strictly greater, so an occurrence exactly Seconds after the start still falls
    // in the window.
    if (now - it->second.start > FSeconds) {
      // Only occurrences beyond the limit count as repeated: with Limit 3 and seen 5, the summary
      // says 2.
      if (it->second.seen > FLimit) ended.push_back({it->first.first, it->first.second, it->second.seen - FLimit});
      it = FEntries.erase(it);
    } else {
      ++it;
    }
  }
  Entry& e = FEntries.try_emplace({className, address}, Entry{now, 0}).first->second;
  return ++e.seen <= FLimit;
}

std::vector<TQZExceptionStorm::Summary> TQZExceptionStorm::Flush() {
  std::vector<Summary> ended;
  for (const auto& [key, e] : FEntries)
    if (e.seen > FLimit) ended.push_back({key.first, key.second, e.seen - FLimit});
  FEntries.clear();
  return ended;
}

String StormSummaryText(const TQZExceptionStorm::Summary& s) {
  return Format("%s at %p repeated %d times", {s.className, s.address, s.repeated});
}

}  // namespace vozez
