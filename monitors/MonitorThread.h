// The worker pattern that the folder and registry monitors share: a worker
// thread that hands each change to its component on the main thread, and a
// stop that is safe from inside the component's own event handler.
#pragma once

#include <functional>
#include <memory>

#include "host/Classes.h"
#include "host/Threads.h"

namespace vozez {

/// A monitor's worker. The component that owns it is reached only on the
/// main thread, through Deliver inside Synchronize.
class TMonitorThread : public TThread {
  VOZEZ_CLASS(TMonitorThread, TThread)
 public:
  /// Main thread: stops and frees `thread` (null does nothing). Inside the
  /// thread's own Deliver the worker is blocked in Synchronize and cannot be
  /// waited for: it is then detached from its owner, and ends and frees
  /// itself once Deliver has returned. Otherwise it is detached (a delivery
  /// still queued for the main thread finds no owner), stopped and waited for.
  template <class T>
  static void Release(std::unique_ptr<T>& thread) {
    if (thread) Release(static_cast<TMonitorThread*>(thread.release()));
  }

 protected:
  /// Created suspended; the descendant starts it.
  explicit TMonitorThread(TComponent* Owner) : TThread(true), FOwner(Owner) {}

  /// Main thread, inside Synchronize: runs `notify` unless the worker was
  /// detached. What it raises goes to Application()->HandleException with the
  /// owner as Sender (or none when the handler freed it), and the worker goes
  /// on.
  void Deliver(const std::function<void()>& notify);
  /// Ends the worker's wait; any thread. Called after Terminate.
  virtual void Wake() = 0;
  /// The owner, or null once detached. Main thread.
  TComponent* Owner() const { return FOwner; }

 private:
  static void Release(TMonitorThread* thread);

  TComponent* FOwner;      // main thread
  bool FInNotify = false;  // main thread
};

}  // namespace vozez
