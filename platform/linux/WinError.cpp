/*
 * Holds the message texts of the Windows-style error codes this layer reports, and maps errno
 * values onto those codes. WinErrorText searches the fixed kErrors list row by row.
 * WinErrorFromErrno folds related errno values onto one code. A caller can therefore turn a failed
 * system call's errno into a code, and that code into its text.
 */
#include <cerrno>

#include "platform/WinError.h"

namespace vozez::platform {

namespace {

struct ErrorRow {
  std::uint32_t code;
  const char* text;
};

// Every text ends with a period, like the fallback built in WinErrorText, so callers can show any
// result the same way.
constexpr ErrorRow kErrors[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid application."},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number in the message file."},
    {ERROR_INVALID_SID, "The security ID structure is invalid."},
    {ERROR_EVENTLOG_FILE_CORRUPT, "The event log file is corrupted."},
    {ERROR_LOG_FILE_FULL, "The event log file is full."},
    {ERROR_EVENTLOG_FILE_CHANGED, "The event log file has changed between read operations."},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found in the image file."},
};

}  // namespace

// Linear scan that stops at the first matching row. A code not listed yields text such as "Unknown
// error 1234." instead of failing, so the result is never empty.
std::string WinErrorText(std::uint32_t code) {
  for (const ErrorRow& row : kErrors)
    if (row.code == code) return row.text;
  return "Unknown error " + std::to_string(code) + ".";
}

// Several errno values share one code: EACCES, EPERM and EROFS all read as access denied, and
// ENOSPC, EDQUOT and EFBIG as disk full. ERROR_SUCCESS comes only from 0.
std::uint32_t WinErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG:
    case EISDIR: return ERROR_INVALID_NAME;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    // Any errno not listed above, EIO for instance, maps here.
    default: return ERROR_WRITE_FAULT;
  }
}

}  // namespace vozez::platform
