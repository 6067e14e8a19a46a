/*
 * Tests the event layer's wait and signal calls: creation with manual or auto reset, set and
 * reset, waits on one or several handles, and errno codes for bad input. Waits run with zero,
 * short or infinite timeouts, and helper threads set events while the main thread blocks. Each
 * test creates its events through Handles, so they are closed when the test ends, even when an
 * ASSERT returns early.
 */
#include "platform/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace vozez::platform {
namespace {

// Closes the handles of a test on scope exit.
struct Handles {
  std::vector<HANDLE> hs;
  // Takes the manual-reset flag and the initial state, creates the event and records it for
  // closing; emplace_back returns a reference to the new element, so the handle is returned
  // directly.
  HANDLE Add(bool manual, bool initial) { return hs.emplace_back(CreateEvent(manual, initial)); }
  ~Handles() {
    for (HANDLE h : hs) CloseHandle(h);
  }
};

TEST(EventsTest, ManualResetStaysSignalledAutoResetReleasesOneWait) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    Handles h;
    HANDLE e = h.Add(manual, false);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // The first zero-timeout wait consumed an auto-reset event, so this one times out, while a
    // manual-reset event stays signalled.
    EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(e));
    // After ResetEvent both kinds are unsignalled, so even a 10 ms wait times out.
    EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
    // Created signalled.
    HANDLE s = h.Add(manual, true);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    // The wait above consumed the initial signal of an auto-reset event, so only a manual-reset
    // event still reports set.
    EXPECT_EQ(IsEventSet(s), manual);
  }
}

TEST(EventsTest, WaitEndsWhenAnotherThreadSignals) {
  Handles h;
  HANDLE change = h.Add(true, false), stop = h.Add(false, false);
  // An infinite wait on several objects returns the index of the one set.
  std::thread t([&] {
    // The delay makes it likely that the main thread is already blocked in the infinite wait when
    // stop is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(stop);
  });
  const HANDLE both[] = {change, stop};
  // Index 1 in both is stop, the only event set.
  EXPECT_EQ(WaitForMultipleObjects(both, false, INFINITE), WAIT_OBJECT_0 + 1);
  t.join();
  EXPECT_FALSE(IsEventSet(stop));  // auto-reset consumed by the wait
  // With both set, the lowest index wins and only it is consumed.
  SetEvent(change);
  SetEvent(stop);
  EXPECT_EQ(WaitForMultipleObjects(both, false, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(IsEventSet(stop));
}

TEST(EventsTest, WaitAllNeedsEveryObjectAtOnce) {
  Handles h;
  HANDLE a = h.Add(false, false), b = h.Add(true, false);
  const HANDLE both[] = {a, b};
  SetEvent(a);
  // Only a is set and b is still clear, so wait-all times out after 10 ms.
  EXPECT_EQ(WaitForMultipleObjects(both, true, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(IsEventSet(a));  // a failed wait-all consumes nothing
  std::thread t([&] { SetEvent(b); });
  // Succeeds once the thread sets b; the auto-reset a is consumed, while the manual-reset b stays
  // set.
  EXPECT_EQ(WaitForMultipleObjects(both, true, INFINITE), WAIT_OBJECT_0);
  t.join();
  EXPECT_FALSE(IsEventSet(a));
  EXPECT_TRUE(IsEventSet(b));
}

TEST(EventsTest, OneSetOfAnAutoResetEventReleasesOneOfTwoWaiters) {
  Handles h;
  HANDLE e = h.Add(false, false);
  std::atomic<int> released{0};
  auto waiter = [&] {
    if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++released;
  };
  std::thread t1(waiter), t2(waiter);
  SetEvent(e);
  while (released.load() == 0) std::this_thread::yield();
  // Once one waiter is released, the pause gives the other time to be released wrongly before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released.load(), 1);
  // The second set releases the remaining waiter so both threads can be joined.
  SetEvent(e);
  t1.join();
  t2.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(EventsTest, BadHandlesAndArgumentsFail) {
  Handles h;
  HANDLE e = h.Add(true, false);
  // A handle that was valid and is now closed, so it yields EBADF rather than counting as never
  // opened.
  HANDLE closed = CreateEvent(true, true);
  ASSERT_TRUE(CloseHandle(closed));
  struct Case {
    const char* what;
    std::vector<HANDLE> handles;
    bool waitAll;
    int err;
  } cases[] = {
      {"closed handle", {closed}, false, EBADF},
      {"never opened", {0}, false, EBADF},
      {"empty list", {}, false, EINVAL},
      {"too many", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, e), false, EINVAL},
      {"duplicate in wait-all", {e, e}, true, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each call so a stale errno cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(WaitForMultipleObjects(c.handles, c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(errno, c.err);
  }
  errno = 0;
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(ResetEvent(closed));
  // A second close of the same handle fails.
  EXPECT_FALSE(CloseHandle(closed));
  // Duplicates are fine when waiting for any.
  SetEvent(e);
  const HANDLE dup[] = {e, e};
  // With both entries set, the lowest index, 0, is returned.
  EXPECT_EQ(WaitForMultipleObjects(dup, false, 0), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace vozez::platform
