// The event object behind a HANDLE, for other parts of the platform layer that
// signal events themselves (the registry's change notification).
#pragma once

#include <memory>

#include "platform/Events.h"

namespace vozez::platform::detail {

struct EventObject;

/// The object of an open event handle (kept alive by the returned pointer
/// after the handle is closed), or null with errno EBADF.
std::shared_ptr<EventObject> RefEvent(HANDLE event);

/// SetEvent on an object held by reference. Any thread.
void Signal(EventObject& event);

}  // namespace vozez::platform::detail
