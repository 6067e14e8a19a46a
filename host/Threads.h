// Threads: worker threads, hand-over of calls to the main thread, and a
// recursive lock.
//
// The main thread
//   is the thread that initialised the library (static initialisation of the
//   program, before main()), or the one that last called SetMainThread().
//   A library loaded later from another thread must call SetMainThread() on
//   its main thread before starting workers.
//
// The synchronisation contract
//   - TThread::Synchronize(method), called by a worker, queues the call and
//     blocks the worker until the main thread has run it. Called on the main
//     thread it runs the method at once. An exception raised by the method is
//     caught on the main thread and raised again in the worker, from
//     Synchronize.
//   - Queued calls run on the main thread only inside CheckSynchronize(),
//     which the application's message loop calls (the loop installs a wake
//     function with SetWakeMainThread() so that a queued call interrupts its
//     idle wait), and inside TThread::WaitFor() on the main thread, which
//     keeps serving queued calls until the thread it waits for has ended: a
//     main thread waiting for a worker blocked in Synchronize does not
//     deadlock. Calls run in the order they were queued.
//   - A worker that synchronises while the main thread neither runs its loop
//     nor waits with WaitFor stays blocked until it does.
//
// Creating a thread
//   A thread created suspended starts with Start(). A thread created running
//   cannot start inside the TThread constructor (the derived part, and its
//   Execute, do not exist yet), so it starts as soon as the creating thread
//   next calls into this unit: Start(), WaitFor(), Terminate(), Sleep(),
//   Synchronize(), CheckSynchronize() (so at the latest at the next turn of
//   the main loop) or the deletion of a thread. Code that waits for such a
//   thread by its own means calls Start() first (harmless then). Properties
//   set right after construction (FreeOnTerminate, OnTerminate) are in place
//   when the thread starts. A thread created running and deleted before it
//   started is terminated first: Execute is skipped, OnTerminate runs.
//
// Ending a thread
//   Terminate() only sets the flag that Execute is expected to poll. When
//   Execute returns (or raises: the exception becomes FatalException()), the
//   thread runs OnTerminate on the main thread (through Synchronize), then is
//   finished; with FreeOnTerminate the object deletes itself on its own
//   thread, and must not be touched by others after Start(). Deleting a
//   thread object terminates the thread, waits for it (serving queued calls
//   when on the main thread) and releases it. A thread created suspended and
//   never started is deleted without running Execute or OnTerminate.
//
// Destruction order hazard: ~TThread waits for Execute only after the
//   derived class's destructor has run. A derived class whose Execute uses
//   its own members stops the thread in its destructor first:
//     ~TMyThread() override { TerminateAndWait(); }
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "host/SysUtils.h"
#include "host/System.h"
#include "platform/ThreadSafety.h"

namespace vozez {

/// A call handed to the main thread.
using TThreadMethod = std::function<void()>;

/// A thread of execution running Execute(). Descendants override Execute.
class TThread : public TObject {
  VOZEZ_CLASS(TThread, TObject)
 public:
  /// With `createSuspended` the thread starts only when Start() is called;
  /// otherwise it starts at once.
  explicit TThread(bool createSuspended);
  /// Terminates, starts a suspended thread's ending, waits, and releases the
  /// thread. Called on the thread itself (FreeOnTerminate) it only releases.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  /// Starts a thread created suspended, or at once one created running
  /// whose start is still pending. Raises EThread when already running.
  void Start();
  /// The same as Start().
  void Resume() { Start(); }
  /// True once started (or created running).
  bool Started() const { return started_.load(); }
  /// True for a thread created suspended and not yet started.
  bool Suspended() const { return !Started(); }

  /// Asks Execute to stop; any thread may call it.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  /// True once Execute has returned (OnTerminate may still be running).
  bool Finished() const { return finished_.load(); }

  /// Waits until the thread has ended (after OnTerminate) and returns
  /// ReturnValue(). On the main thread it runs queued Synchronize calls
  /// meanwhile. Raises EThread for a thread never started or when called by
  /// the thread itself. Not for FreeOnTerminate threads.
  int WaitFor();

  /// Terminates the thread and, unless called by the thread itself, waits
  /// for it to end (as WaitFor does); does nothing to a thread that never
  /// started. What a destructor of a derived class calls first.
  void TerminateAndWait();

  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }

  /// What Execute raised, or null. Valid once the thread has finished.
  std::exception_ptr FatalException() const;

  /// Called on the main thread when Execute has ended, with the thread as
  /// Sender.
  TNotifyEvent OnTerminate() const;
  void SetOnTerminate(TNotifyEvent event);

  /// The value that WaitFor returns; set by Execute.
  int ReturnValue() const { return returnValue_.load(); }

  /// Runs `method` on the main thread and blocks until it has run (see the
  /// contract above). `thread` is the calling thread object or null; any
  /// thread may call this.
  static void Synchronize(TThread* thread, const TThreadMethod& method);

 protected:
  /// The thread's work. Called once on the new thread unless the thread was
  /// terminated before it started.
  virtual void Execute() = 0;
  /// Runs OnTerminate on the main thread; called by the ending thread.
  virtual void DoTerminate();
  /// Called by the worker: runs `method` on the main thread.
  void Synchronize(const TThreadMethod& method) { Synchronize(this, method); }
  void SetReturnValue(int value) { returnValue_.store(value); }

 private:
  void Run();
  void Launch();
  friend struct TThreadStarter;  // starts threads created running

  mutable std::mutex mutex_;  // guards thread_ while starting, fatal_ and onTerminate_
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<int> returnValue_{0};
  bool ended_ = false;  // guarded by the synchronisation queue's lock
  std::exception_ptr fatal_;
  TNotifyEvent onTerminate_;
};

/// Main thread only: runs the queued Synchronize calls, first waiting up to
/// `timeoutMs` milliseconds for one to arrive (0: no wait). True when any
/// ran. Raises EThread on another thread.
bool CheckSynchronize(int timeoutMs = 0);

/// Installs the function called (on the queueing thread) each time a call
/// is queued for the main thread, so that the main loop wakes and calls
/// CheckSynchronize. Empty to remove. Any thread. The function should be
/// quick; what it raises is ignored (the call stays queued).
void SetWakeMainThread(std::function<void()> wake);

/// True on the main thread.
bool IsMainThread();
/// Makes the calling thread the main thread.
void SetMainThread();
std::thread::id MainThreadID();

/// Suspends the calling thread for `milliseconds` (nothing for <= 0).
void Sleep(int milliseconds);

/// A recursive lock: the thread that holds it may enter again and leaves as
/// often as it entered. Usable with std::lock_guard / std::unique_lock; state
/// it guards is annotated for clang's thread-safety analysis, and a scope
/// that holds it uses TCriticalSectionLock, which the analysis sees.
class VOZEZ_CAPABILITY("mutex") TCriticalSection {
 public:
  void Enter() VOZEZ_ACQUIRE() { mutex_.lock(); }
  void Leave() VOZEZ_RELEASE() { mutex_.unlock(); }
  bool TryEnter() VOZEZ_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void Acquire() VOZEZ_ACQUIRE() { Enter(); }
  void Release() VOZEZ_RELEASE() { Leave(); }
  void lock() VOZEZ_ACQUIRE() { Enter(); }
  void unlock() VOZEZ_RELEASE() { Leave(); }
  bool try_lock() VOZEZ_TRY_ACQUIRE(true) { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

/// Holds a TCriticalSection from construction to destruction.
class VOZEZ_SCOPED_CAPABILITY TCriticalSectionLock {
 public:
  explicit TCriticalSectionLock(TCriticalSection& cs) VOZEZ_ACQUIRE(cs) : cs_(cs) { cs_.Enter(); }
  ~TCriticalSectionLock() VOZEZ_RELEASE() { cs_.Leave(); }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

 private:
  TCriticalSection& cs_;
};

}  // namespace vozez
