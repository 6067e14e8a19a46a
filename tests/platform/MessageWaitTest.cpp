/*
 * Checks MessageWait from three sides. A Wake from another thread ends a blocking Wait and is
 * consumed, so several wakes before one wait collapse into one. A poll failing with EINTR is
 * retried instead of being returned as an error. With a FileWatch handle among the sources, ready
 * carries the bit of the slot that fired, and an invalid slot is skipped.
 */
#include "platform/MessageWait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/FileWatch.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {
namespace {

// How many more calls InterruptedPoll fails with EINTR before it passes through to the default
// poll.
int g_interrupts = 0;
int InterruptedPoll(struct pollfd* fds, nfds_t n, int timeoutMs) {
  if (g_interrupts > 0) {
    --g_interrupts;
    errno = EINTR;
    return -1;
  }
  return sys::defaults().poll(fds, n, timeoutMs);
}

TEST(MessageWaitTest, WakeFromAnotherThreadEndsTheWaitOnceAndIsConsumed) {
  MessageWait wait;
  std::thread waker([&] { wait.Wake(); });
  const WaitResult r = wait.Wait(-1, {});
  waker.join();
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.woken);
  wait.Wake();
  wait.Wake();
  EXPECT_TRUE(wait.Wait(0, {}).woken);
  EXPECT_FALSE(wait.Wait(0, {}).Any());  // two wakes, one wait
}

TEST(MessageWaitTest, AnInterruptedWaitResumesInsteadOfReportingAnError) {
  MessageWait wait;
  sys::ScopedOverride restore;
  // Swapping poll inside the ScopedOverride scope lets InterruptedPoll inject failures until
  // restore puts the default back.
  sys::table().poll = &InterruptedPoll;
  // Two injected EINTR failures with a wake already posted: the wait must retry past both, and
  // g_interrupts back at zero shows both were used.
  g_interrupts = 2;
  wait.Wake();
  const WaitResult r = wait.Wait(-1, {});
  EXPECT_EQ(g_interrupts, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.woken);
}

TEST(MessageWaitTest, ReportsTheReadySourceBySlotAndSkipsInvalidHandles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VOZEZ_TEST_BINARY_DIR) / "message_wait";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path watched = dir / "settings.conf";
  FileWatch watch;
  ASSERT_EQ(watch.Watch({watched.string(), (dir / "missing" / "x.conf").string()}), 0);
  MessageWait wait;
  // Slot 0 holds the invalid handle and slot 1 the watch, so the change must show as ready bit 1
  // (value 2) alone.
  const WaitHandle sources[] = {kInvalidWaitHandle, watch.Handle()};

  std::ofstream(dir / "other.conf") << "x";  // same folder, not watched
  EXPECT_FALSE(watch.TakeChanges());

  std::ofstream(dir / "settings.new") << "new";
  fs::rename(dir / "settings.new", watched);  // replaced by a rename
  const WaitResult r = wait.Wait(5000, sources);
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(r.woken);
  EXPECT_EQ(r.ready, 1u << 1);
  EXPECT_TRUE(watch.TakeChanges());
  EXPECT_FALSE(watch.TakeChanges());
  EXPECT_EQ(wait.Wait(0, sources).ready, 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vozez::platform
