// The one reader of inotify event queues, shared by the services that watch
// folders (settings-file watch, registry notification, folder changes).
#pragma once

#include <sys/inotify.h>

#include "platform/linux/Syscall.h"

namespace vozez::platform::sys {

/// Reads every event queued on the non-blocking inotify descriptor `fd` and
/// calls `each(const inotify_event&)` for each, in queue order, until the
/// queue is empty or a read fails. The event (and its name) lives only for
/// the call.
template <class F>
void DrainInotify(int fd, F&& each) {
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = Read(fd, buf, sizeof buf);
    if (n <= 0) return;
    for (const char* p = buf; p + sizeof(struct inotify_event) <= buf + n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + ev->len;
      each(*ev);
    }
  }
}

}  // namespace vozez::platform::sys
