#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Events.h"
#include "platform/ThreadSafety.h"
#include "platform/linux/EventObject.h"

namespace vozez::platform {

namespace {
// One lock guards every event's state and the handle table. Constant-
// initialised with a trivial destructor, so it is there before any static
// constructor runs and after every static destructor: waits and notifications
// may run on threads that outlive static destruction.
constinit Mutex eventsLock;
}  // namespace

namespace detail {
struct EventObject {
  bool manualReset = false;
  bool signalled VOZEZ_GUARDED_BY(eventsLock) = false;
};
}  // namespace detail

namespace {

using detail::EventObject;
using Clock = std::chrono::steady_clock;

// One condition variable wakes every waiter, each of which re-checks its own
// objects. Waits are few (monitor workers), so the shared wake-up costs little
// and keeps the any/all logic free of lock-ordering hazards.
struct State {
  std::condition_variable cv;
  std::unordered_map<HANDLE, std::shared_ptr<EventObject>> handles VOZEZ_GUARDED_BY(eventsLock);
  HANDLE next VOZEZ_GUARDED_BY(eventsLock) = 1;
};

// A child forked while another thread holds the lock would inherit it held:
// the lock is taken around fork and given back on both sides.
void LockForFork() VOZEZ_NO_THREAD_SAFETY_ANALYSIS { eventsLock.lock(); }
void UnlockAfterFork() VOZEZ_NO_THREAD_SAFETY_ANALYSIS { eventsLock.unlock(); }

State& St() {
  // Never destroyed, as the lock.
  static State* s = [] {
    auto* state = new State;
    pthread_atfork(&LockForFork, &UnlockAfterFork, &UnlockAfterFork);
    return state;
  }();
  return *s;
}

std::shared_ptr<EventObject> FindLocked(State& s, HANDLE h) VOZEZ_REQUIRES(eventsLock) {
  auto it = s.handles.find(h);
  if (it == s.handles.end()) return nullptr;
  return it->second;
}

}  // namespace

namespace detail {
std::shared_ptr<EventObject> RefEvent(HANDLE event) {
  State& s = St();
  MutexLock lock(eventsLock);
  auto obj = FindLocked(s, event);
  if (!obj) errno = EBADF;
  return obj;
}

void Signal(EventObject& event) {
  State& s = St();
  {
    MutexLock lock(eventsLock);
    event.signalled = true;
  }
  s.cv.notify_all();
}

void SignalAll(std::span<EventObject* const> events) {
  if (events.empty()) return;
  State& s = St();
  {
    MutexLock lock(eventsLock);
    for (EventObject* e : events) e->signalled = true;
  }
  s.cv.notify_all();
}
}  // namespace detail

HANDLE CreateEvent(bool manualReset, bool initialState) {
  State& s = St();
  auto obj = std::make_shared<EventObject>();
  obj->manualReset = manualReset;
  MutexLock lock(eventsLock);
  obj->signalled = initialState;
  HANDLE h = s.next++;
  s.handles.emplace(h, std::move(obj));
  return h;
}

bool SetEvent(HANDLE event) {
  auto obj = detail::RefEvent(event);
  if (!obj) return false;
  detail::Signal(*obj);
  return true;
}

bool ResetEvent(HANDLE event) {
  State& s = St();
  MutexLock lock(eventsLock);
  auto obj = FindLocked(s, event);
  if (!obj) {
    errno = EBADF;
    return false;
  }
  obj->signalled = false;
  return true;
}

bool IsEventSet(HANDLE event) {
  State& s = St();
  MutexLock lock(eventsLock);
  auto obj = FindLocked(s, event);
  return obj && obj->signalled;
}

bool CloseHandle(HANDLE handle) {
  State& s = St();
  std::shared_ptr<EventObject> dropped;  // released outside the lock
  MutexLock lock(eventsLock);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) {
    errno = EBADF;
    return false;
  }
  dropped = std::move(it->second);
  s.handles.erase(it);
  return true;
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t timeoutMs) {
  return WaitForMultipleObjects(std::span<const HANDLE>(&handle, 1), false, timeoutMs);
}

std::uint32_t WaitForMultipleObjects(std::span<const HANDLE> handles, bool waitAll,
                                     std::uint32_t timeoutMs) {
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  State& s = St();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  MutexLock lock(eventsLock);
  std::vector<std::shared_ptr<EventObject>> objs;
  objs.reserve(handles.size());
  for (HANDLE h : handles) {
    auto obj = FindLocked(s, h);
    if (!obj) {
      errno = EBADF;
      return WAIT_FAILED;
    }
    if (waitAll) {
      for (const auto& o : objs) {
        if (o == obj) {
          errno = EINVAL;
          return WAIT_FAILED;
        }
      }
    }
    objs.push_back(std::move(obj));
  }
  // Evaluated under the lock; consumes the signals it reports.
  auto ready = [&]() VOZEZ_REQUIRES(eventsLock) -> std::int64_t {
    if (waitAll) {
      for (const auto& o : objs)
        if (!o->signalled) return -1;
      for (const auto& o : objs)
        if (!o->manualReset) o->signalled = false;
      return 0;
    }
    for (std::size_t i = 0; i < objs.size(); ++i) {
      if (objs[i]->signalled) {
        if (!objs[i]->manualReset) objs[i]->signalled = false;
        return static_cast<std::int64_t>(i);
      }
    }
    return -1;
  };
  for (;;) {
    std::int64_t r = ready();
    if (r >= 0) return WAIT_OBJECT_0 + static_cast<std::uint32_t>(r);
    if (timeoutMs == INFINITE) {
      s.cv.wait(lock.Native());
    } else if (s.cv.wait_until(lock.Native(), deadline) == std::cv_status::timeout) {
      r = ready();
      return r >= 0 ? WAIT_OBJECT_0 + static_cast<std::uint32_t>(r) : WAIT_TIMEOUT;
    }
  }
}

}  // namespace vozez::platform
