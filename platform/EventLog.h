// The event log service: named logs of typed event records, each kept in one
// file in the legacy binary event log format (.evt), written and read by any
// number of processes at once, with the Windows event log calls.
//
// File format (all numbers little-endian):
//   - a 0x30-byte header: size 0x30, signature "LfLe", version 1.1, the
//     offset of the oldest record and of the end-of-file record, the number
//     of the next record and of the oldest one (0 while empty), the maximum
//     size, the flags (kEvtFlagDirty, kEvtFlagWrap, kEvtFlagLogFull), the
//     retention in seconds and the size again;
//   - the records in the EVENTLOGRECORD layout (EventRecordFields): a 0x38-
//     byte fixed part, the source and computer names (UTF-16LE, zero-
//     terminated), the user SID on a 4-byte boundary, the strings (UTF-16LE,
//     each zero-terminated), the data, padding to 4 bytes and the record's
//     length again;
//   - the 0x28-byte end-of-file record (0x11111111 ... 0x44444444, the
//     offsets of the oldest record and of itself, the next and the oldest
//     record numbers).
// The file grows up to its maximum size; after that it is a circular buffer
// over [0x30, maximum size): a record that does not fit before the end goes
// on right after the header (split in two), and the oldest records are
// overwritten as needed (the wrap flag is then set) when their age reaches
// the log's retention (0: at once; 0xFFFFFFFF: never, the log is full).
//
// Concurrency: a writer appends a whole record under an exclusive lock of the
// file; the header is marked dirty before any byte of the record is written
// and clean again after the header points at it, and no byte of a record the
// header still counts is overwritten before the header stops counting it.
// Readers read under a shared lock and so never see half a record. A file
// left dirty by a killed writer is repaired by the next open: every completed
// record is kept and the end-of-file record is written again.
//
// Settings live in the registry store, under HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Services\EventLog\<log>": "File" (REG_EXPAND_SZ,
// environment variables expanded), "MaxSize" and "Retention" (REG_DWORD).
// A missing "File" means <store>/../eventlog/<log>.evt beside the registry
// store's folder; a missing "MaxSize" 512 KiB, a missing "Retention" 0. The
// maximum size is fixed when a file is created (or cleared); a log smaller
// than kMinEventLogSize is raised to it. Sources are subkeys of their log
// with "EventMessageFile", "CategoryMessageFile" (REG_EXPAND_SZ, names
// separated by ';') and "TypesSupported" (REG_DWORD).
//
// The calls return ERROR_SUCCESS or a Windows error code (platform/WinError.h)
// and never raise. A `server` that is not this computer ("", ".", "localhost",
// the computer name, each with or without a leading "\\") fails with
// RPC_S_SERVER_UNAVAILABLE: there is no remote access. Handles are
// process-local; every call may come from any thread, and one handle may be
// used by several threads (the calls on one handle are serialised).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vozez::platform {

/// An open event log (for reading) or a registered source (for writing);
/// 0 is no handle.
using EventLogHandle = std::uintptr_t;

/// The key under HKEY_LOCAL_MACHINE that holds one key per log.
inline constexpr std::string_view kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
/// The log that unknown logs and sources open.
inline constexpr std::string_view kDefaultEventLog = "Application";

inline constexpr std::uint32_t kDefaultEventLogSize = 0x80000;
inline constexpr std::uint32_t kMinEventLogSize = 0x1000;

// Header flags.
inline constexpr std::uint32_t kEvtFlagDirty = 1;
inline constexpr std::uint32_t kEvtFlagWrap = 2;
inline constexpr std::uint32_t kEvtFlagLogFull = 4;
inline constexpr std::uint32_t kEvtFlagArchive = 8;

// Event types.
inline constexpr std::uint16_t EVENTLOG_SUCCESS = 0;
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 4;
inline constexpr std::uint16_t EVENTLOG_AUDIT_SUCCESS = 8;
inline constexpr std::uint16_t EVENTLOG_AUDIT_FAILURE = 16;

// Read flags: one of SEQUENTIAL and SEEK, one of FORWARDS and BACKWARDS.
inline constexpr std::uint32_t EVENTLOG_SEQUENTIAL_READ = 1;
inline constexpr std::uint32_t EVENTLOG_SEEK_READ = 2;
inline constexpr std::uint32_t EVENTLOG_FORWARDS_READ = 4;
inline constexpr std::uint32_t EVENTLOG_BACKWARDS_READ = 8;

/// Size of the fixed part of a record and of the end-of-file record.
inline constexpr std::uint32_t kEventRecordFixedSize = 0x38;
inline constexpr std::uint32_t kEvtHeaderSize = 0x30;
inline constexpr std::uint32_t kEvtEofSize = 0x28;

/// The fixed part of a record, in file order.
struct EventRecordFields {
  std::uint32_t Length = 0;
  std::uint32_t Reserved = 0;  // the signature "LfLe"
  std::uint32_t RecordNumber = 0;
  std::uint32_t TimeGenerated = 0;  // seconds since 1970-01-01 00:00 UTC
  std::uint32_t TimeWritten = 0;
  std::uint32_t EventID = 0;
  std::uint16_t EventType = 0;
  std::uint16_t NumStrings = 0;
  std::uint16_t EventCategory = 0;
  std::uint16_t ReservedFlags = 0;
  std::uint32_t ClosingRecordNumber = 0;
  std::uint32_t StringOffset = 0;
  std::uint32_t UserSidLength = 0;
  std::uint32_t UserSidOffset = 0;
  std::uint32_t DataLength = 0;
  std::uint32_t DataOffset = 0;
};

/// An event to write.
struct EventEntry {
  std::uint16_t EventType = EVENTLOG_INFORMATION_TYPE;
  std::uint16_t Category = 0;
  std::uint32_t EventID = 0;
  std::vector<std::string> Strings;  // UTF-8; at most 256
  std::vector<std::uint8_t> UserSid;  // empty: no SID
  std::vector<std::uint8_t> Data;
  std::uint32_t TimeGenerated = 0;  // 0: now
};

/// A record read back, decoded. Strings are UTF-8.
struct EventRecord {
  EventRecordFields Fields;
  std::string SourceName;
  std::string ComputerName;
  std::vector<std::string> Strings;
  std::vector<std::uint8_t> UserSid;
  std::vector<std::uint8_t> Data;
};

/// Builds the bytes of one record as it is stored and read (the record
/// number and times as given). ERROR_INVALID_PARAMETER for more than 256
/// strings or a record over 0x7FFFF bytes, ERROR_INVALID_SID for a malformed
/// SID.
std::uint32_t BuildEventRecord(std::string_view source, std::string_view computer, const EventEntry& entry,
                               std::uint32_t recordNumber, std::uint32_t timeWritten, std::string* bytes);

/// Decodes the record of `size` bytes at `data` (as ReadEventLog returns
/// it). Every offset, count and string is checked against the record's
/// length: ERROR_EVENTLOG_FILE_CORRUPT for a record that is not whole or
/// points outside itself.
std::uint32_t ParseEventRecord(const void* data, std::size_t size, EventRecord* record);

/// The fixed part of a record; false when `size` is below the fixed size or
/// the record's own length does not fit in `size`.
bool ReadEventRecordFields(const void* data, std::size_t size, EventRecordFields* fields);

/// A string of `size` bytes of UTF-16LE text at `data`: the text up to the
/// first zero unit or the end, whichever comes first; `used` (if given)
/// receives the bytes taken including the terminator.
std::string EventRecordString(const void* data, std::size_t size, std::size_t* used = nullptr);

// ---------------------------------------------------------------------------
// The calls

/// Opens the log named `source` for reading: the log of that name, else the
/// log that has a source of that name, else the Application log.
std::uint32_t OpenEventLog(std::string_view server, std::string_view source, EventLogHandle* handle);
/// Opens a backup file (written by BackupEventLog) read-only.
std::uint32_t OpenBackupEventLog(std::string_view server, std::string_view path, EventLogHandle* handle);
std::uint32_t CloseEventLog(EventLogHandle handle);
std::uint32_t GetNumberOfEventLogRecords(EventLogHandle handle, std::uint32_t* count);
/// The number of the oldest record; 0 for an empty log.
std::uint32_t GetOldestEventLogRecord(EventLogHandle handle, std::uint32_t* number);
/// Whether the log has been full (a write refused by the retention).
std::uint32_t GetEventLogFull(EventLogHandle handle, bool* full);

/// Reads whole records into `buffer`, as many as fit, in the direction the
/// flags choose. With EVENTLOG_SEEK_READ reading starts at record number
/// `recordOffset`; with EVENTLOG_SEQUENTIAL_READ at the record after the one
/// read last (at first the oldest, or the newest when reading backwards).
/// ERROR_INSUFFICIENT_BUFFER with `needed` set when the first record does not
/// fit (nothing read, the position unchanged); ERROR_HANDLE_EOF past the
/// newest (or before the oldest backwards); ERROR_INVALID_PARAMETER for bad
/// flags or a record number no longer in the log.
std::uint32_t ReadEventLog(EventLogHandle handle, std::uint32_t flags, std::uint32_t recordOffset, void* buffer,
                           std::uint32_t size, std::uint32_t* bytesRead, std::uint32_t* needed);

/// Opens the log that `source` is registered under (else the Application
/// log) for writing under that source name.
std::uint32_t RegisterEventSource(std::string_view server, std::string_view source, EventLogHandle* handle);
std::uint32_t DeregisterEventSource(EventLogHandle handle);

/// Appends one record under the handle's source, with this computer's name
/// and the current time.
std::uint32_t ReportEvent(EventLogHandle handle, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                          const std::vector<std::uint8_t>* userSid, const std::vector<std::string>& strings,
                          const void* data = nullptr, std::uint32_t dataSize = 0);
/// The same with every field given (TimeGenerated 0 is now).
std::uint32_t ReportEventEntry(EventLogHandle handle, const EventEntry& entry);

/// Empties the log, after copying it to `backupPath` when that is not empty
/// (ERROR_FILE_EXISTS when the backup exists). Record numbers start at 1
/// again.
std::uint32_t ClearEventLog(EventLogHandle handle, std::string_view backupPath);
/// Writes a consistent copy of the log to `path` (ERROR_FILE_EXISTS when it
/// exists).
std::uint32_t BackupEventLog(EventLogHandle handle, std::string_view path);

// ---------------------------------------------------------------------------
// Settings

struct EventLogSettings {
  std::string File;  // expanded path of the .evt file
  std::uint32_t MaxSize = kDefaultEventLogSize;
  std::uint32_t Retention = 0;
};

/// The logs that have a key, sorted without regard to case.
std::uint32_t ListEventLogs(std::vector<std::string>* logs);
/// The settings of log `log` (defaults where the key holds none).
std::uint32_t GetEventLogSettings(std::string_view log, EventLogSettings* settings);
/// Creates or changes the key of log `log`; an empty `File` keeps the default
/// location.
std::uint32_t SetEventLogSettings(std::string_view log, const EventLogSettings& settings);
/// Registers `source` under `log` with its message files (';'-separated,
/// may hold %VAR%) and supported types.
std::uint32_t AddEventSource(std::string_view log, std::string_view source, std::string_view eventMessageFile,
                             std::string_view categoryMessageFile = {}, std::uint32_t typesSupported = 7);
std::uint32_t RemoveEventSource(std::string_view log, std::string_view source);
/// The log that `source` is registered under, or "" when none is.
std::string FindEventSourceLog(std::string_view source);

}  // namespace vozez::platform
