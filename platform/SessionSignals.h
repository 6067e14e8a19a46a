// The end of the user's session as the process sees it: the termination and
// hang-up requests (SIGTERM and SIGHUP on POSIX systems).
//
// Capture is process-wide. A request is recorded without allocation or locks
// (safe whatever thread it arrives on) and waits for the message loop to take
// it. A second request that arrives while an earlier one is still untaken
// means the loop is not responding: it gets the system's default action (the
// process ends), so a hung application can still be ended.
//
// After fork the child gets its own capture, with nothing untaken, so that
// requests sent to one process are not read by the other.
#pragma once

#include "platform/MessageWait.h"

namespace vozez::platform {

/// Starts capturing session-end requests. Later calls do nothing. Returns 0,
/// or an error code when capture could not be set up (then the requests
/// keep their previous handling). Main thread.
int CaptureSessionSignals();

/// The number of requests recorded since the previous call (0 when none or
/// when capture is off). Never blocks. The loop's thread only.
int TakeSessionSignals();

/// A handle that a MessageWait sees ready while requests are untaken, or
/// kInvalidWaitHandle when capture is off.
WaitHandle SessionSignalsWaitHandle();

}  // namespace vozez::platform
