// Requests recorded by a signal handler as one byte each in a non-blocking
// pipe, with a count of those not yet taken (internal to the platform layer).
#pragma once

#include <atomic>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

/// Reads every byte waiting in `readEnd` (none when it is negative), takes
/// them off `untaken` and returns their number. Never blocks.
inline int TakeSignalBytes(int readEnd, std::atomic<int>& untaken) {
  if (readEnd < 0) return 0;
  int taken = 0;
  char buf[64];
  ssize_t n;
  while ((n = sys::Read(readEnd, buf, sizeof buf)) > 0) {
    untaken.fetch_sub(static_cast<int>(n));
    taken += static_cast<int>(n);
  }
  return taken;
}

}  // namespace vozez::platform
