#include "host/Threads.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "host/Classes.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(TThread, TObject)

namespace {

// One call waiting for the main thread. Lives on the stack of the worker in
// Synchronize, which does not return before `done` is set.
struct SyncRequest {
  const TThreadMethod* method;
  std::exception_ptr error;
  bool done = false;
};

// The state shared by all threads: the queue of calls for the main thread,
// the end flags of threads (TThread::ended_) and the threads whose start is
// pending. One lock and one condition; waiters re-check their own predicate.
struct SyncState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SyncRequest*> queue;
  std::function<void()> wake;
  struct Pending {
    TThread* thread;
    std::thread::id creator;
  };
  std::vector<Pending> pending;
};

SyncState& State() {
  static SyncState* s = new SyncState;  // never destroyed: workers may outlive static destruction
  return *s;
}

std::atomic<std::thread::id>& MainId() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}

// Claims the main thread for the thread that runs static initialisation.
[[maybe_unused]] const bool kMainThreadClaimed = (MainId(), State(), true);

void RequireMainThread(const char* what) {
  if (!IsMainThread()) throw EThread(String(what) + " called from a thread that is not the main thread");
}

// Runs the queued calls; main thread only. Each caller is released as soon
// as its call has run.
bool RunQueued(std::unique_lock<std::mutex>& lock) {
  SyncState& s = State();
  if (s.queue.empty()) return false;
  std::deque<SyncRequest*> batch;
  batch.swap(s.queue);
  lock.unlock();
  for (SyncRequest* r : batch) {
    try {
      (*r->method)();
    } catch (...) {
      r->error = std::current_exception();
    }
    {
      std::lock_guard g(s.mutex);
      r->done = true;  // `r` may be gone once the lock is released
    }
    s.changed.notify_all();
  }
  lock.lock();
  return true;
}

}  // namespace

// Starts the threads that the calling thread created running.
struct TThreadStarter {
  static void StartPending() {
    SyncState& s = State();
    std::vector<TThread*> mine;
    {
      std::lock_guard g(s.mutex);
      if (s.pending.empty()) return;
      const auto self = std::this_thread::get_id();
      auto split = std::stable_partition(s.pending.begin(), s.pending.end(),
                                         [&](const SyncState::Pending& p) { return p.creator != self; });
      for (auto it = split; it != s.pending.end(); ++it) mine.push_back(it->thread);
      s.pending.erase(split, s.pending.end());
    }
    for (TThread* t : mine) t->Launch();
  }

  // Removes `t` from the pending starts; true when it was there.
  static bool Forget(TThread* t) {
    SyncState& s = State();
    std::lock_guard g(s.mutex);
    auto it = std::find_if(s.pending.begin(), s.pending.end(),
                           [&](const SyncState::Pending& p) { return p.thread == t; });
    if (it == s.pending.end()) return false;
    s.pending.erase(it);
    return true;
  }
};

// ---------------------------------------------------------------------------
// Main thread and synchronisation

bool IsMainThread() { return MainId().load() == std::this_thread::get_id(); }

void SetMainThread() { MainId().store(std::this_thread::get_id()); }

std::thread::id MainThreadID() { return MainId().load(); }

void SetWakeMainThread(std::function<void()> wake) {
  std::lock_guard g(State().mutex);
  State().wake = std::move(wake);
}

bool CheckSynchronize(int timeoutMs) {
  RequireMainThread("CheckSynchronize");
  TThreadStarter::StartPending();
  SyncState& s = State();
  std::unique_lock lock(s.mutex);
  if (timeoutMs > 0)
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !s.queue.empty(); });
  return RunQueued(lock);
}

void TThread::Synchronize(TThread*, const TThreadMethod& method) {
  TThreadStarter::StartPending();
  if (IsMainThread()) {
    method();
    return;
  }
  SyncState& s = State();
  SyncRequest request{&method, nullptr};
  std::function<void()> wake;
  {
    std::lock_guard g(s.mutex);
    s.queue.push_back(&request);
    wake = s.wake;
  }
  s.changed.notify_all();
  if (wake) {
    // The request is queued and must be waited for whatever the wake
    // function does; a failing wake only delays the main thread.
    try {
      wake();
    } catch (...) {
    }
  }
  {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return request.done; });
  }
  if (request.error) std::rethrow_exception(request.error);
}

void Sleep(int milliseconds) {
  TThreadStarter::StartPending();
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------
// TThread

TThread::TThread(bool createSuspended) {
  if (createSuspended) return;
  started_.store(true);
  std::lock_guard g(State().mutex);
  State().pending.push_back({this, std::this_thread::get_id()});
}

TThread::~TThread() {
  TerminateAndWait();
  std::thread::id worker;
  {
    std::lock_guard g(mutex_);
    worker = thread_.get_id();
  }
  if (worker == std::thread::id()) return;  // never started
  if (worker == std::this_thread::get_id())
    thread_.detach();  // FreeOnTerminate: the thread deletes itself on its way out
  else
    thread_.join();
}

void TThread::TerminateAndWait() {
  // A thread created running but not launched yet is launched now: it skips
  // Execute, as it is terminated, and ends as usual.
  const bool pending = TThreadStarter::Forget(this);
  Terminate();
  if (pending) Launch();
  if (!Started()) return;
  {
    std::lock_guard g(mutex_);
    if (thread_.get_id() == std::this_thread::get_id()) return;
  }
  WaitFor();
}

void TThread::Start() {
  if (TThreadStarter::Forget(this)) {
    Launch();
    return;
  }
  if (started_.exchange(true)) throw EThread("Cannot call Start on a running or terminated thread");
  Launch();
}

void TThread::Launch() {
  std::lock_guard g(mutex_);  // Run waits for the assignment of thread_
  thread_ = std::thread(&TThread::Run, this);
}

void TThread::Terminate() {
  TThreadStarter::StartPending();
  terminated_.store(true);
}

void TThread::Run() {
  { std::lock_guard g(mutex_); }
  std::exception_ptr fatal;
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      fatal = std::current_exception();
    }
  }
  {
    std::lock_guard g(mutex_);
    fatal_ = fatal;
  }
  const bool freeIt = FreeOnTerminate();
  finished_.store(true);
  try {
    DoTerminate();
  } catch (...) {
    std::lock_guard g(mutex_);
    if (!fatal_) fatal_ = std::current_exception();
  }
  SyncState& s = State();
  {
    std::lock_guard g(s.mutex);
    ended_ = true;  // from here on the owner may delete this object
  }
  s.changed.notify_all();
  if (freeIt) delete this;
}

void TThread::DoTerminate() {
  TNotifyEvent handler = OnTerminate();
  if (handler) Synchronize([&] { handler(this); });
}

int TThread::WaitFor() {
  TThreadStarter::StartPending();
  if (TThreadStarter::Forget(this)) Launch();  // created running by another thread
  if (!Started()) throw EThread("Cannot wait for a thread that was not started");
  {
    std::lock_guard g(mutex_);
    if (thread_.get_id() == std::this_thread::get_id()) throw EThread("A thread cannot wait for itself");
  }
  SyncState& s = State();
  std::unique_lock lock(s.mutex);
  if (IsMainThread()) {
    while (!ended_) {
      if (!RunQueued(lock)) s.changed.wait(lock);
    }
  } else {
    s.changed.wait(lock, [&] { return ended_; });
  }
  return ReturnValue();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard g(mutex_);
  return fatal_;
}

TNotifyEvent TThread::OnTerminate() const {
  std::lock_guard g(mutex_);
  return onTerminate_;
}

void TThread::SetOnTerminate(TNotifyEvent event) {
  std::lock_guard g(mutex_);
  onTerminate_ = event;
}

}  // namespace vozez
