// The wait of a message loop: one object that sleeps until another thread
// wakes it, one of a few other sources becomes ready, or a time-out passes.
//
// Sources are identified by WaitHandle values that other services hand out
// (SessionSignals, FileWatch, a UI backend's event source). A wait only
// reports readiness; the owner of each source takes what is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vozez::platform {

/// Something a MessageWait can wait on. Valid handles are non-negative.
using WaitHandle = int;
inline constexpr WaitHandle kInvalidWaitHandle = -1;

/// What ended a wait.
struct WaitResult {
  /// 0, or the error code of a failed wait (then nothing is ready).
  int error = 0;
  /// Wake() was called since the previous wait; the wake is consumed.
  bool woken = false;
  /// Bit i set: sources[i] is ready to be read.
  std::uint32_t ready = 0;

  /// True when the wait ended for any reason but the time-out.
  bool Any() const { return woken || ready != 0; }
};

/// The most sources one wait accepts (besides the object's own wake).
inline constexpr std::size_t kMaxWaitSources = 32;

/// A waitable object for a message loop. Wake() may be called from any
/// thread (and from a signal handler); Wait() from the loop's thread only.
class MessageWait {
 public:
  /// Opens the wake source. Without it (no system resources) Wake() does
  /// nothing and waits see only their sources and time-out.
  MessageWait();
  ~MessageWait();
  MessageWait(const MessageWait&) = delete;
  MessageWait& operator=(const MessageWait&) = delete;

  /// Makes the current or the next Wait() return with `woken` set. Wakes
  /// before a wait are not counted: one wait consumes them all.
  void Wake() const;

  /// Waits until woken, until one of `sources` (at most kMaxWaitSources;
  /// invalid handles are skipped) is ready, or until `timeoutMs`
  /// milliseconds pass (negative: no limit; 0: only looks). An interrupted
  /// wait resumes with the time that is left.
  WaitResult Wait(int timeoutMs, std::span<const WaitHandle> sources);

  /// In a child process after fork: replaces the wake source with the
  /// child's own, so that parent and child do not wake each other. Makes
  /// no allocation.
  void ReopenAfterFork();

 private:
  int wake_ = -1;
};

}  // namespace vozez::platform
