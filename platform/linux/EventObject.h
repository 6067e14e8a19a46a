// The event object behind a HANDLE, for other parts of the platform layer that
// signal events themselves (the registry's change notification).
#pragma once

#include <memory>
#include <span>

#include "platform/Events.h"

namespace vozez::platform::detail {

struct EventObject;

/// The object of an open event handle (kept alive by the returned pointer
/// after the handle is closed), or null with errno EBADF.
std::shared_ptr<EventObject> RefEvent(HANDLE event);

/// SetEvent on an object held by reference. Any thread.
void Signal(EventObject& event);

/// Signals several objects at once: a waiter sees all of them signalled or
/// none. Any thread.
void SignalAll(std::span<EventObject* const> events);

}  // namespace vozez::platform::detail
