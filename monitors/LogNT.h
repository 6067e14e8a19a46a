// The event log reader and writer: a component that reads the records of an
// event log by position, expands a record's message text through the
// message files that the registry lists for its source, and writes entries
// under a source name.
//
// The event log is the platform's service (platform/EventLog.h). There is no
// remote access: a Server other than this computer makes Open raise with
// RPC_S_SERVER_UNAVAILABLE (1722) and makes WriteToEventLog write nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "logcore/LogBase.h"
#include "platform/EventLog.h"

namespace vozez {

/// Reads and writes an event log. Active means that the log is open.
///
/// Failures of Open and ReadEvent raise EOSError with the Windows error
/// code ("System Error.  Code: N.\n<text>"); writes fail silently. The
/// record accessors (EventSource to EventString) describe the record of the
/// last successful ReadEvent and give an empty value (0, "", null) when no
/// record is held: right after opening, after a failed read that had to
/// discard the buffer, after Close. Every offset, count and string of a
/// record is bounded by the record's length, so a damaged or hostile log
/// never makes an accessor read outside the record.
class TQZNTEventLog : public TQZLogBase {
  VOZEZ_CLASS(TQZNTEventLog, TQZLogBase)
 public:
  /// The log base's construction, then Log := "Application", Source := "".
  explicit TQZNTEventLog(TComponent* AOwner);
  /// Close, then the log base's destruction.
  ~TQZNTEventLog() override;

  /// An unchanged value does nothing. At design time only the flag changes.
  /// Otherwise true opens the log named by Source on Server (raising and
  /// leaving Active false when that fails) with no record read; false
  /// closes it and frees the record buffer.
  void SetActive(bool Value) override;
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  /// Computer whose log is read ("" this one). A change closes and reopens
  /// an open log.
  const String& Server() const { return FServer; }
  void SetServer(const String& Value);
  /// Log (or source) opened for reading and source name of the entries
  /// written. A change closes and reopens an open log.
  const String& Source() const { return FSource; }
  void SetSource(const String& Value);
  /// The log under whose registry key the message files of a record's
  /// source are looked up; it does not choose the log that is read. A change
  /// closes and reopens an open log. Default "Application".
  const String& Log() const { return FLog; }
  void SetLog(const String& Value);

  /// Makes the record at position `n` (0 = the oldest record now in the
  /// log) the current record; the same position as the current one reads
  /// nothing. Raises EOSError when the position does not exist, the log is
  /// closed or the read fails; after a failed first read the current record
  /// stays, after a failed second read none is held.
  void ReadEvent(std::uint32_t n);

  /// Number of records in the open log; 0 while closed.
  std::uint32_t EventCount() const;
  /// Source and computer names of the current record.
  String EventSource() const;
  String EventComputer() const;
  std::uint32_t EventID() const;
  std::uint32_t EventStringCount() const;
  /// The user SID inside the record buffer, valid until the next read or
  /// Close; null when the record has none (length 0) or it lies outside
  /// the record.
  const void* EventSID() const;
  std::uint16_t EventType() const;
  /// TimeGenerated as a date-time value in UTC (1 January 1970 plus seconds
  /// / 86400 days).
  TDateTime EventTime() const;
  /// The record's message expanded through the first message file listed
  /// in the value "EventMessageFile" of the local registry's key
  /// <kEventLogKey>\<Log>\<EventSource> (';'-separated, %VAR%
  /// expanded; a name longer than 260 characters after expansion fails) that
  /// holds the record's EventID, with the record's strings as inserts %1,
  /// %2...; an insert beyond them stays as written and every insert is
  /// formatted as text. The final line break of the message is removed.
  /// "" when no file gives the message.
  String EventMessageText() const;
  /// The description string at `Index` (0-based); "" at or beyond
  /// EventStringCount.
  String EventString(std::uint32_t Index) const { return GetEventString(Index); }
  String GetEventString(std::uint32_t Index) const;

  /// Writes one entry with `Value` (cut to 511 UTF-16 code units, never
  /// splitting a character) as its only string, under Source on Server,
  /// whether or not the log is open. Every failure is silent.
  void WriteToEventLog(const String& Value, std::uint16_t EventType, std::uint32_t Category,
                       std::uint32_t EventID);

 private:
  /// Stores a changed value of `field`, closing an open log first and
  /// reopening it after.
  void ChangeReopening(String TQZNTEventLog::*field, const String& Value);
  const std::uint8_t* Record(platform::EventRecordFields* fields, std::size_t* length) const;
  std::vector<String> Strings() const;

  platform::EventLogHandle FHandle = 0;
  String FLog;
  String FServer;
  String FSource;
  bool FReadBackwards = false;
  std::int32_t FCurrentRecordNo = -2;
  std::vector<std::uint8_t> FCurrentRecord;
};

}  // namespace vozez
