// Windows error codes returned by the platform's Windows-style services (the
// event log, message files), and their texts.
//
// These services return 0 (ERROR_SUCCESS) or one of the codes below, never
// an errno value: a code keeps the meaning it has for programs written
// against the Windows calls. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>

namespace vozez::platform {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_READ_FAULT = 30;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr std::uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr std::uint32_t ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr std::uint32_t ERROR_INVALID_SID = 1337;
inline constexpr std::uint32_t ERROR_EVENTLOG_FILE_CORRUPT = 1500;
inline constexpr std::uint32_t ERROR_LOG_FILE_FULL = 1502;
inline constexpr std::uint32_t ERROR_EVENTLOG_FILE_CHANGED = 1503;
inline constexpr std::uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr std::uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr std::uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr std::uint32_t ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

/// The English text of a code above ("The data area passed to a system call
/// is too small."), or "Unknown error N." for another code.
std::string WinErrorText(std::uint32_t code);

/// The Windows code for an errno value of a failed file operation (ENOENT ->
/// ERROR_FILE_NOT_FOUND, ENOSPC -> ERROR_DISK_FULL, EACCES ->
/// ERROR_ACCESS_DENIED...); ERROR_WRITE_FAULT for others.
std::uint32_t WinErrorFromErrno(int error);

}  // namespace vozez::platform
