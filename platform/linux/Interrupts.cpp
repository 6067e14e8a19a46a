/*
 * Turns SIGINT into bytes on a non-blocking self-pipe, so an event loop can wait for interrupts
 * through InterruptsWaitHandle. CaptureInterrupts creates the pipe and installs OnInterrupt,
 * keeping the earlier action in g_old. TakeInterrupts hands the read end and the counter to
 * TakeSignalBytes. ReleaseInterrupts restores g_old and closes both ends. A second
 * CaptureInterrupts call does nothing.
 */
#include "platform/Interrupts.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/SignalPipe.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

// One byte per request in the pipe; the loop reads them.
int g_pipe[2] = {-1, -1};
struct sigaction g_old {};
std::atomic<int> g_untaken{0};

extern "C" void OnInterrupt(int sig) {
  // The write in the handler can change errno, so errno is restored for the code the signal
  // interrupted.
  const int savedErrno = errno;
  if (g_untaken.fetch_add(1) > 0) {
    // The loop has not taken the previous request: the handling of before.
    sys::SigAction(sig, &g_old, nullptr);
    sys::Raise(sig);
  } else {
    const char byte = 1;
    [[maybe_unused]] auto n = sys::Write(g_pipe[1], &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

int CaptureInterrupts() {
  if (g_pipe[0] >= 0) return 0;
  if (sys::Pipe2(g_pipe, O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return errno;
  }
  g_untaken.store(0);
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the handler resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  if (sys::SigAction(SIGINT, &sa, &g_old) != 0) {
    const int err = errno;
    ReleaseInterrupts();
    return err;
  }
  return 0;
}

void ReleaseInterrupts() {
  if (g_pipe[0] < 0) return;
  sys::SigAction(SIGINT, &g_old, nullptr);
  sys::Close(g_pipe[0]);
  sys::Close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int TakeInterrupts() {
  return TakeSignalBytes(g_pipe[0], g_untaken);
}

WaitHandle InterruptsWaitHandle() { return g_pipe[0]; }

}  // namespace vozez::platform
