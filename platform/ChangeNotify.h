// Folder change notification: change handles that a thread waits on.
//
// FindFirstChangeNotification gives a handle for one folder (and, on request,
// its whole subtree) and a filter of change kinds. The handle is an event
// object of platform/Events.h: it can be waited on together with other
// events (WaitForSingleObject / WaitForMultipleObjects), and it is signalled
// while a change selected by its filter is pending. It stays signalled until
// FindNextChangeNotification re-arms it; changes made while it is signalled,
// or between the signal and the re-arming, are not lost but collapse into one
// more signal at the re-arming. A handle never queues changes: it knows only
// that some change of its kind happened, so a burst of any size costs no
// memory, and the loss of events by the kernel (queue overflow) signals every
// handle as if a change of each kind had happened.
//
// Kinds (the filter's bits):
//   FILE_NOTIFY_CHANGE_FILE_NAME  a file (anything but a folder) created,
//                                 deleted or renamed, moved in or out
//   FILE_NOTIFY_CHANGE_DIR_NAME   the same for a folder
//   FILE_NOTIFY_CHANGE_ATTRIBUTES an entry's permissions or owner changed
//   FILE_NOTIFY_CHANGE_SIZE       a file's size changed
//   FILE_NOTIFY_CHANGE_LAST_WRITE an entry's last-write time changed
// A file created with content reports its creation and a change of size and
// time; a write always reports a change of time. Changes of the watched
// folder itself are not reported, only changes of its entries. With `watchSubtree` every folder below counts: folders created
// or moved in later are watched from then on, and what they already hold
// when their watch is added counts as created, so a change made inside a new
// folder just after its creation is not missed.
//
// The watched folder deleted or moved away: each of its handles is signalled
// once, then stays quiet for good (re-arming succeeds and never signals).
//
// Changes made by any process count. Functions never throw and may be called
// from any thread; a handle must not be re-armed or closed by one thread
// while another closes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Events.h"

namespace vozez::platform {

inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x01;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x02;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x04;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x08;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;

/// The result of a failed FindFirstChangeNotification (all bits set).
inline constexpr HANDLE INVALID_HANDLE_VALUE = ~HANDLE{0};

/// A change handle for `path` (a relative path is resolved now), not yet
/// signalled. INVALID_HANDLE_VALUE with errno set on failure: ENOENT for a
/// path that does not exist (or is empty), ENOTDIR for one that names a file,
/// EACCES, EINVAL for a filter with no kind or an unknown bit, EMFILE when the
/// per-user limit of inotify instances is reached, ENOSPC when the per-user
/// limit of watches is reached (for the folder or any folder of the subtree).
HANDLE FindFirstChangeNotification(std::string_view path, bool watchSubtree, std::uint32_t filter);

/// Re-arms a signalled handle: clears its signal, and signals it again at
/// once when a change of its kind happened since the signal. False with errno
/// EBADF for a handle that is not an open change handle.
bool FindNextChangeNotification(HANDLE handle);

/// Stops watching and closes the handle. A thread waiting on it is not woken
/// by the close. False with errno EBADF for a handle that is not an open
/// change handle.
bool FindCloseChangeNotification(HANDLE handle);

}  // namespace vozez::platform
