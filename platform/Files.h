// Files opened with an access mode and a share mode, as the host's file
// streams need them.
//
// Every function returns 0 on success or an error code (an errno value on
// this platform) and never raises; the host turns codes into exceptions with
// the operating system's reason.
//
// Share modes follow the platform convention of the host framework: an open
// declares what it will do to the file (its access) and what it allows other
// opens to do at the same time (its share). A new open succeeds only when
// its access is allowed by every open already on the file and every open
// already on the file has an access that the new one allows:
//
//   share \ access of the other   read      write
//   Exclusive                     refused   refused
//   DenyWrite                     allowed   refused
//   DenyRead                      refused   allowed
//   DenyNone                      allowed   allowed
//   Compat                        as Exclusive
//
// The rule holds between opens in different processes and between two opens
// in one process alike (each open is separate, including two streams of one
// thread; a handle inherited by a child process remains the same open, and
// handles are not inherited across exec). A refused open fails at once,
// without waiting, with an error for which IsSharingViolation() is true.
// Files are advisory-locked: a program that opens the file without this
// layer is not held back.
//
// Approximations: two conflicting opens racing with each other may both be
// refused (never both admitted); on a file system without the needed locks
// share modes are not enforced; an open for writing only of a file that the
// caller may not read is checked against the others' share modes but does
// not hold the others back in turn.
//
// Handles are not shared between threads by these functions: one handle is
// used by one thread at a time. Different handles may be used concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vozez::platform {

/// An open file. Valid handles are non-negative.
using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

/// What the opener will do with the file.
enum class FileAccess { Read, Write, ReadWrite };

/// What the opener allows other opens of the same file to do meanwhile.
enum class FileShare { Compat, Exclusive, DenyWrite, DenyRead, DenyNone };

/// Whether an existing file is opened or the file is created (or an existing
/// one emptied). An existing file is emptied only after its share check
/// passed, so a refused create leaves the other opener's data alone.
enum class FileCreation { OpenExisting, CreateAlways };

enum class FileSeekOrigin { Begin, Current, End };

/// Opens `path`. On success stores the handle in `handle` and returns 0;
/// otherwise leaves `handle` at kInvalidFileHandle and returns the error
/// code. `rights` are the permission bits of a created file (before the
/// process's umask). A directory of that name is refused (EISDIR).
int FileOpen(const std::string& path, FileAccess access, FileShare share, FileCreation creation,
             std::uint32_t rights, FileHandle& handle);

/// Closes the handle and ends its share claims.
int FileClose(FileHandle handle);

/// Reads up to `count` bytes; `done` is the number read, fewer than `count`
/// only at the end of the file or on error.
int FileRead(FileHandle handle, void* buffer, std::size_t count, std::size_t& done);

/// Writes all `count` bytes; on error `done` tells how many were written.
int FileWrite(FileHandle handle, const void* buffer, std::size_t count, std::size_t& done);

/// Moves the file position; `position` receives the new one.
int FileSeek(FileHandle handle, std::int64_t offset, FileSeekOrigin origin, std::int64_t& position);

/// The current size of the file.
int FileGetSize(FileHandle handle, std::int64_t& size);

/// Sets the size of the file (cuts or extends with zero bytes).
int FileSetSize(FileHandle handle, std::int64_t size);

/// Reads from the handle's position to the end of the file into `out`
/// (emptied first), also a file whose size is unknown or changes while it
/// is read (/proc files). On error `out` is empty.
int FileReadToEnd(FileHandle handle, std::string& out);

/// Reads the whole file at `path` into `out` as FileReadToEnd does. With
/// `share` the open takes part in share modes as FileOpen(Read, *share)
/// does; without, it neither checks nor holds back other opens. A directory
/// is refused (EISDIR). On error `out` is empty.
int ReadWholeFile(const std::string& path, std::string& out, std::optional<FileShare> share = std::nullopt);

/// True when `error` is the code for an open refused by a share mode.
bool IsSharingViolation(int error);

/// The code that FileOpen returns for an open refused by a share mode.
int SharingViolationError();

/// The operating system's text for an error code.
std::string ErrorText(int error);

}  // namespace vozez::platform
