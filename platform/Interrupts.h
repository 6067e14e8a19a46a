// The user's interrupt request (Ctrl+C at the terminal: SIGINT on POSIX
// systems), taken by the message loop rather than ending the process.
//
// A request is recorded without allocation or locks (safe whatever thread it
// arrives on) and waits for the loop to take it. A second request that
// arrives while an earlier one is still untaken means the loop is not
// responding: it gets the handling of before capture (by default the process
// ends), so a hung program can still be interrupted.
#pragma once

#include "platform/MessageWait.h"

namespace vozez::platform {

/// Starts capturing interrupt requests. Later calls do nothing. Returns 0 or
/// an error code (then requests keep their previous handling). Main thread.
int CaptureInterrupts();
/// Gives the requests their previous handling back; untaken ones are
/// dropped. Main thread.
void ReleaseInterrupts();
/// The number of requests recorded since the previous call (0 when none or
/// when capture is off). Never blocks. The loop's thread only.
int TakeInterrupts();
/// A handle that a MessageWait sees ready while requests are untaken, or
/// kInvalidWaitHandle when capture is off.
WaitHandle InterruptsWaitHandle();

}  // namespace vozez::platform
