/*
 * Blocks until one of up to kMaxWaitSources descriptors is readable or another thread calls Wake,
 * which adds to a nonblocking eventfd. Wait polls the eventfd first, then each non-negative
 * source, retries on EINTR, and reports ready sources as bits set by their index in the span.
 */
#include "platform/MessageWait.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

MessageWait::MessageWait() { wake_ = sys::EventFd(0, EFD_NONBLOCK); }

MessageWait::~MessageWait() {
  if (wake_ >= 0) sys::Close(wake_);
}

void MessageWait::Wake() const {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter (never in practice) already means "woken".
  [[maybe_unused]] auto n = sys::Write(wake_, &one, sizeof one);
}

WaitResult MessageWait::Wait(int timeoutMs, std::span<const WaitHandle> sources) {
  WaitResult result;
  if (sources.size() > kMaxWaitSources) {
    result.error = EINVAL;
    return result;
  }
  pollfd fds[kMaxWaitSources + 1];
  int index[kMaxWaitSources + 1];  // source index of each entry, -1 for the wake
  nfds_t n = 0;
  if (wake_ >= 0) {
    fds[n] = pollfd{wake_, POLLIN, 0};
    index[n++] = -1;
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] < 0) continue;
    fds[n] = pollfd{sources[i], POLLIN, 0};
    index[n++] = static_cast<int>(i);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int left = timeoutMs;
  int r;
  for (;;) {
    r = sys::Poll(fds, n, left);
    if (r >= 0 || errno != EINTR) break;
    if (timeoutMs > 0) {
      // Only a positive timeout shrinks after a signal; rounding up turns 0.3 ms left into 1
      // rather than 0, so the wait does not end early.
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
  }
  if (r < 0) {
    result.error = errno;
    return result;
  }
  for (nfds_t k = 0; k < n; ++k) {
    if (fds[k].revents == 0) continue;
    if (index[k] < 0) {
      result.woken = true;
      std::uint64_t count;
      // Reading resets the counter, so several Wake calls made before one Wait report a single
      // wake.
      [[maybe_unused]] auto got = sys::Read(wake_, &count, sizeof count);
    } else {
      // Any revents, hang-ups and errors included, sets the bit; sources {5, -1, 7} with only 7
      // ready give 0b100.
      result.ready |= std::uint32_t{1} << index[k];
    }
  }
  return result;
}

void MessageWait::ReopenAfterFork() {
  if (wake_ < 0) return;
  sys::Close(wake_);
  wake_ = sys::EventFd(0, EFD_NONBLOCK);
}

}  // namespace vozez::platform
