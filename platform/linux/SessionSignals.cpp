#include "platform/SessionSignals.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/Process.h"
#include "platform/linux/SignalPipe.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

// The handler writes one byte per request to the pipe; the loop reads them.
int g_pipe[2] = {-1, -1};
// Requests recorded and not taken yet. Lock-free, so safe in a signal
// handler on any thread.
std::atomic<int> g_untaken{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSessionSignal(int sig) {
  const int savedErrno = errno;
  if (g_untaken.fetch_add(1) > 0) {
    // The loop has not taken the previous request: it is not responding,
    // so let this one end the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sys::SigAction(sig, &dfl, nullptr);
    sys::Raise(sig);
  } else {
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = sys::Write(g_pipe[1], &byte, 1);
  }
  errno = savedErrno;
}

// A forked child gets its own pipe with nothing untaken: otherwise a
// request recorded in one process would be read as the other's.
extern "C" void ReopenInChild() {
  if (g_pipe[0] >= 0) {
    sys::Close(g_pipe[0]);
    sys::Close(g_pipe[1]);
    if (sys::Pipe2(g_pipe, O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  }
  g_untaken.store(0);
}

}  // namespace

int CaptureSessionSignals() {
  if (g_pipe[0] >= 0) return 0;
  if (sys::Pipe2(g_pipe, O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return errno;
  }
  static const bool forkHandled = [] {
    AtForkChild(&ReopenInChild);
    return true;
  }();
  (void)forkHandled;
  struct sigaction sa {};
  sa.sa_handler = OnSessionSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sys::SigAction(SIGTERM, &sa, nullptr) != 0 || sys::SigAction(SIGHUP, &sa, nullptr) != 0) return errno;
  return 0;
}

int TakeSessionSignals() {
  return TakeSignalBytes(g_pipe[0], g_untaken);
}

WaitHandle SessionSignalsWaitHandle() { return g_pipe[0]; }

}  // namespace vozez::platform
