// Capture of the interrupt request: taken by the loop, a second untaken one
// gets the handling of before, released again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "platform/Interrupts.h"

namespace vozez::platform {
namespace {

std::atomic<int> g_priorCalls{0};
extern "C" void CountPrior(int) { g_priorCalls.fetch_add(1); }

TEST(Interrupts, TakenByTheLoopAndASecondUntakenOneGoesToTheHandlerOfBefore) {
  struct sigaction prior {}, saved {};
  prior.sa_handler = CountPrior;
  sigemptyset(&prior.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &prior, &saved), 0);
  g_priorCalls = 0;

  ASSERT_EQ(CaptureInterrupts(), 0);
  EXPECT_NE(InterruptsWaitHandle(), kInvalidWaitHandle);
  raise(SIGINT);
  EXPECT_EQ(TakeInterrupts(), 1);
  EXPECT_EQ(TakeInterrupts(), 0);
  EXPECT_EQ(g_priorCalls.load(), 0);

  raise(SIGINT);
  raise(SIGINT);  // the loop has not taken the first: not responding
  EXPECT_EQ(g_priorCalls.load(), 1);
  EXPECT_EQ(TakeInterrupts(), 1);

  ReleaseInterrupts();
  EXPECT_EQ(InterruptsWaitHandle(), kInvalidWaitHandle);
  EXPECT_EQ(TakeInterrupts(), 0);
  raise(SIGINT);
  EXPECT_EQ(g_priorCalls.load(), 2);
  sigaction(SIGINT, &saved, nullptr);
}

}  // namespace
}  // namespace vozez::platform
