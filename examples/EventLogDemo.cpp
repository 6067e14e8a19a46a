// The event log store: a log of its own configured in the registry with the
// smallest size, entries written under a source, read forwards, backwards
// and by record number, the log overwritten in a circle once it is full,
// and a cleared log whose backup still holds the records.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "Demo.h"
#include "host/Registry.h"
#include "host/SysUtils.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/WinError.h"

namespace {

namespace p = vozez::platform;

// Raises when a platform call fails, so that the section reports it.
void Check(std::uint32_t rc, const char* what) {
  if (rc != 0) throw vozez::Exception(std::string(what) + " failed with code " + std::to_string(rc));
}

// Reads whole records with `flags` until the end (or `limit` records) and
// prints number, type, ID and first string of each.
void ReadAndPrint(p::EventLogHandle log, std::uint32_t flags, std::uint32_t start, int limit) {
  std::vector<std::uint8_t> buffer(0x10000);
  int shown = 0;
  while (shown < limit) {
    std::uint32_t read = 0, needed = 0;
    const std::uint32_t rc = p::ReadEventLog(log, flags, start, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                             &read, &needed);
    if (rc == p::ERROR_HANDLE_EOF) break;
    Check(rc, "ReadEventLog");
    for (std::uint32_t at = 0; at < read && shown < limit; ++shown) {
      p::EventRecord record;
      Check(p::ParseEventRecord(buffer.data() + at, read - at, &record), "ParseEventRecord");
      std::cout << "    #" << record.Fields.RecordNumber << " type " << record.Fields.EventType << " ID "
                << record.Fields.EventID << " from " << record.SourceName << ": "
                << (record.Strings.empty() ? std::string() : record.Strings[0]) << "\n";
      at += record.Fields.Length;
    }
    if (flags & p::EVENTLOG_SEEK_READ) break;
  }
}

std::uint32_t Count(p::EventLogHandle log) {
  std::uint32_t n = 0;
  Check(p::GetNumberOfEventLogRecords(log, &n), "GetNumberOfEventLogRecords");
  return n;
}

std::uint32_t Oldest(p::EventLogHandle log) {
  std::uint32_t n = 0;
  Check(p::GetOldestEventLogRecord(log, &n), "GetOldestEventLogRecord");
  return n;
}

}  // namespace

VOZEZ_DEMO_SECTION(45, "Event log store: a small log written, read three ways, wrapped and cleared") {
  p::SetRegistryRoot(workDir + "/registry");
  const std::string logKey = std::string(p::kEventLogKey) + "\\Shipping";
  {
    vozez::TRegistry reg;
    reg.SetRootKey(vozez::HKEY_LOCAL_MACHINE);
    reg.OpenKey(logKey, true);
    reg.WriteInteger("MaxSize", static_cast<int>(p::kMinEventLogSize));
    reg.WriteInteger("Retention", 0);  // the oldest records may be overwritten at once
    reg.CloseKey();
    reg.OpenKey(logKey + "\\Dock", true);
    reg.WriteInteger("TypesSupported", 7);
  }
  std::cout << "log Shipping of " << p::kMinEventLogSize << " bytes with the source Dock, file "
            << workDir << "/eventlog/Shipping.evt\n";

  p::EventLogHandle source = 0, log = 0;
  Check(p::RegisterEventSource("", "Dock", &source), "RegisterEventSource");
  const std::uint16_t types[] = {p::EVENTLOG_INFORMATION_TYPE, p::EVENTLOG_WARNING_TYPE, p::EVENTLOG_ERROR_TYPE};
  for (std::uint32_t i = 1; i <= 3; ++i)
    Check(p::ReportEvent(source, types[i - 1], 0, 100 + i, nullptr, {"parcel " + std::to_string(i) + " left the dock"}),
          "ReportEvent");
  Check(p::OpenEventLog("", "Dock", &log), "OpenEventLog");
  std::cout << "three entries written; the source opens its log, which holds " << Count(log) << "\n";
  std::cout << "  forwards:\n";
  ReadAndPrint(log, p::EVENTLOG_SEQUENTIAL_READ | p::EVENTLOG_FORWARDS_READ, 0, 3);
  std::cout << "  backwards:\n";
  ReadAndPrint(log, p::EVENTLOG_SEEK_READ | p::EVENTLOG_BACKWARDS_READ, 3, 3);
  std::cout << "  record number 2 only:\n";
  ReadAndPrint(log, p::EVENTLOG_SEEK_READ | p::EVENTLOG_FORWARDS_READ, 2, 1);

  // Enough entries to fill the log several times over: it keeps the newest.
  const std::string padding(60, '.');
  for (std::uint32_t i = 4; i <= 60; ++i)
    Check(p::ReportEvent(source, p::EVENTLOG_INFORMATION_TYPE, 0, 100 + i, nullptr,
                         {"parcel " + std::to_string(i) + " left the dock " + padding}),
          "ReportEvent");
  const std::uint32_t oldest = Oldest(log), count = Count(log);
  std::cout << "after 60 entries the log has wrapped: " << count << " kept, #" << oldest << " to #"
            << oldest + count - 1 << "; the newest two, backwards:\n";
  ReadAndPrint(log, p::EVENTLOG_SEEK_READ | p::EVENTLOG_BACKWARDS_READ, oldest + count - 1, 2);

  const std::string backup = workDir + "/shipping-backup.evt";
  Check(p::ClearEventLog(log, backup), "ClearEventLog");
  std::cout << "cleared with a backup: the log holds " << Count(log) << ", oldest #" << Oldest(log) << "\n";
  p::EventLogHandle saved = 0;
  Check(p::OpenBackupEventLog("", backup, &saved), "OpenBackupEventLog");
  std::cout << "the backup holds " << Count(saved) << ", #" << Oldest(saved) << " first:\n";
  ReadAndPrint(saved, p::EVENTLOG_SEEK_READ | p::EVENTLOG_FORWARDS_READ, Oldest(saved), 1);
  p::CloseEventLog(saved);
  p::CloseEventLog(log);
  p::DeregisterEventSource(source);
  p::SetRegistryRoot("");
}
