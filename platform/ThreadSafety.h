// Clang's thread-safety annotations, and a plain mutex that carries them.
//
// The macros name the lock that guards a piece of state and the locks a
// function takes, gives back or needs held, so that clang's -Wthread-safety
// proves at compile time that guarded state is touched only under its lock.
// Under other compilers they expand to nothing.
//
// The standard library's mutexes carry no annotations, so annotated state is
// guarded by `Mutex` (std::mutex with the annotations) and locked for a scope
// with `MutexLock`. Both are used from any thread, as std::mutex is.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VOZEZ_TSA(x) __attribute__((x))
#else
#define VOZEZ_TSA(x)
#endif

/// The class is a lock (a capability) of the given kind ("mutex").
#define VOZEZ_CAPABILITY(x) VOZEZ_TSA(capability(x))
/// The class holds a lock for its lifetime (a scoped guard).
#define VOZEZ_SCOPED_CAPABILITY VOZEZ_TSA(scoped_lockable)
/// The member is read and written only with the lock held.
#define VOZEZ_GUARDED_BY(x) VOZEZ_TSA(guarded_by(x))
/// What the pointer points to is read and written only with the lock held.
#define VOZEZ_PT_GUARDED_BY(x) VOZEZ_TSA(pt_guarded_by(x))
/// The caller must hold the lock(s).
#define VOZEZ_REQUIRES(...) VOZEZ_TSA(requires_capability(__VA_ARGS__))
/// The caller must not hold the lock(s): the function takes them itself.
#define VOZEZ_EXCLUDES(...) VOZEZ_TSA(locks_excluded(__VA_ARGS__))
/// The function takes the lock(s) and returns with them held.
#define VOZEZ_ACQUIRE(...) VOZEZ_TSA(acquire_capability(__VA_ARGS__))
/// The function gives back the lock(s) the caller held.
#define VOZEZ_RELEASE(...) VOZEZ_TSA(release_capability(__VA_ARGS__))
/// The function takes the lock(s) when it returns the given value.
#define VOZEZ_TRY_ACQUIRE(...) VOZEZ_TSA(try_acquire_capability(__VA_ARGS__))
/// The function returns a reference to the given lock.
#define VOZEZ_RETURN_CAPABILITY(x) VOZEZ_TSA(lock_returned(x))
/// The function is left out of the analysis (say why where it is used).
#define VOZEZ_NO_THREAD_SAFETY_ANALYSIS VOZEZ_TSA(no_thread_safety_analysis)

namespace vozez::platform {

/// std::mutex with the annotations. Not recursive.
class VOZEZ_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VOZEZ_ACQUIRE() { m_.lock(); }
  void unlock() VOZEZ_RELEASE() { m_.unlock(); }
  bool try_lock() VOZEZ_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex m_;
};

/// Holds a Mutex from construction to destruction. `Native()` is the
/// underlying std::unique_lock, for a std::condition_variable wait (which
/// gives the lock back while it sleeps and holds it again on return).
class VOZEZ_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) VOZEZ_ACQUIRE(m) : lock_(m.m_) {}
  ~MutexLock() VOZEZ_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vozez::platform
