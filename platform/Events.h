// Event objects and waits.
//
// An event is a flag that threads wait for. A manual-reset event stays
// signalled until ResetEvent; an auto-reset event is reset by the one wait
// that it releases. Waits take a time-out in milliseconds (INFINITE for none)
// and can wait for any or all of several objects. Every function may be called
// from any thread; a wait returns as soon as another thread (or the registry's
// change notification, see platform/Registry.h) signals what it waits for.
//
// Handles are process-local. Closing a handle while another thread waits on it
// is allowed: the object lives until the last wait or notification request
// that uses it has finished with it.
#pragma once

#include <cstdint>
#include <span>

namespace vozez::platform {

/// A process-local handle to an event object; 0 is no handle.
using HANDLE = std::uintptr_t;

/// Time-out value that never expires.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
/// WaitForSingleObject / WaitForMultipleObjects results: WAIT_OBJECT_0 + i for
/// the i-th handle, WAIT_TIMEOUT, or WAIT_FAILED (errno set).
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
/// The most handles one WaitForMultipleObjects accepts.
inline constexpr std::size_t MAXIMUM_WAIT_OBJECTS = 64;

/// A new event object, manual- or auto-reset, signalled or not. Never fails
/// short of memory exhaustion (which throws std::bad_alloc).
HANDLE CreateEvent(bool manualReset, bool initialState);

/// Signals the event and wakes its waiters: all of them for a manual-reset
/// event, one for an auto-reset event. False with errno EBADF for a handle
/// that is not an open event.
bool SetEvent(HANDLE event);

/// Clears the event's signal. False with errno EBADF for a bad handle.
bool ResetEvent(HANDLE event);

/// True when the event is signalled at this moment (does not reset it).
/// False also for a bad handle.
bool IsEventSet(HANDLE event);

/// Closes the handle. False with errno EBADF for a bad handle.
bool CloseHandle(HANDLE handle);

/// Waits until the event is signalled or `timeoutMs` has passed. Returns
/// WAIT_OBJECT_0 (an auto-reset event is reset), WAIT_TIMEOUT, or WAIT_FAILED
/// with errno EBADF.
std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t timeoutMs);

/// Waits for any (`waitAll` false) or all of `handles`. With `waitAll` false
/// returns WAIT_OBJECT_0 + the lowest index that is signalled, and resets only
/// that object if it is auto-reset; with `waitAll` true returns WAIT_OBJECT_0
/// once every object is signalled at the same time, and resets each auto-reset
/// one. WAIT_FAILED with errno EINVAL for an empty list, more than
/// MAXIMUM_WAIT_OBJECTS handles or (with `waitAll`) a handle given twice, and
/// EBADF for a bad handle.
std::uint32_t WaitForMultipleObjects(std::span<const HANDLE> handles, bool waitAll,
                                     std::uint32_t timeoutMs);

}  // namespace vozez::platform
