/*
 * Implements the event log component. SetActive opens or closes the platform handle, and the
 * Server, Source and Log setters go through ChangeReopening, so an open log is closed and reopened
 * around a change. ReadEvent fetches one record by position into FCurrentRecord: first a size
 * query, then the real read. Every accessor parses that one buffer anew through Record, so they
 * all describe the same record and give empty values when none is held. EventMessageText joins the
 * record's strings with the message files the registry lists for its source. WriteToEventLog
 * registers the source on its own, whether or not FHandle is open.
 */
#include "monitors/LogNT.h"

#include <memory>

#include "host/Registry.h"
#include "platform/MessageFile.h"
#include "platform/Utf16.h"
#include "platform/WinError.h"

namespace vozez {

namespace {

/// Message-file names longer than this (in UTF-16 units with the
/// terminator) after expansion fail.
constexpr std::size_t kMaxPath = 260;
/// WriteToEventLog's string buffer, terminator included.
constexpr std::size_t kValueBuffer = 512;
/// 1 January 1970 as a TDateTime.
constexpr double kUnixEpoch = 25569.0;

// Builds "System Error.  Code: N.\n" followed by the platform's text for N, and keeps N as the
// exception's error code.
[[noreturn]] void RaiseWin32Error(std::uint32_t code) {
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\n" + platform::WinErrorText(code),
                 static_cast<int>(code));
}

}  // namespace

const TClassInfo& TQZNTEventLog::StaticClass() {
  using P = TProp<TQZNTEventLog>;
  using C = TQZNTEventLog;
  static const TClassInfo info("TQZNTEventLog", &TQZLogBase::StaticClass(), Constructor<TQZNTEventLog>(), nullptr,
                               {P::Str("Server", &C::Server, &C::SetServer, String()),
                                P::Str("Source", &C::Source, &C::SetSource, String()),
                                P::Str("Log", &C::Log, &C::SetLog, String("Application"))},
                               {});
  return info;
}

TQZNTEventLog::TQZNTEventLog(TComponent* AOwner) : TQZLogBase(AOwner), FLog("Application") {}

TQZNTEventLog::~TQZNTEventLog() { TQZNTEventLog::SetActive(false); }

void TQZNTEventLog::SetActive(bool Value) {
  // An unchanged value returns here, so the base flag at the end is not touched either.
  if (Value == Active()) return;
  // At design time no handle is opened or closed; only the base flag below changes.
  if (!HasState(csDesigning)) {
    if (Value) {
      platform::EventLogHandle h = 0;
      // The handle is stored only after a successful open. A failure throws before the base flag
      // is set, so FHandle stays 0 and Active stays false.
      if (const std::uint32_t e = platform::OpenEventLog(FServer, FSource, &h)) RaiseWin32Error(e);
      FHandle = h;
      // A uint32 position widened to int64 never equals -2, so the first ReadEvent after opening
      // always reads.
      FCurrentRecordNo = -2;
    } else {
      if (FHandle != 0) {
        platform::CloseEventLog(FHandle);
        FHandle = 0;
      }
      // Swapping with an empty vector frees the memory and not only the contents, so Record finds
      // no record after Close.
      std::vector<std::uint8_t>().swap(FCurrentRecord);
      // A later read of the position read last must not count as done.
      FCurrentRecordNo = -2;
    }
  }
  TQZLogBase::SetActive(Value);
}

void TQZNTEventLog::ChangeReopening(String TQZNTEventLog::*field, const String& Value) {
  // An equal value returns before the close, so setting the same Server does not cycle an open
  // handle.
  if (Value == this->*field) return;
  const bool was = Active();
  // Close with the old value and reopen with the new one. If the reopen throws, the field keeps
  // the new value and Active stays false.
  SetActive(false);
  this->*field = Value;
  SetActive(was);
}

void TQZNTEventLog::SetServer(const String& Value) { ChangeReopening(&TQZNTEventLog::FServer, Value); }
void TQZNTEventLog::SetSource(const String& Value) { ChangeReopening(&TQZNTEventLog::FSource, Value); }
void TQZNTEventLog::SetLog(const String& Value) { ChangeReopening(&TQZNTEventLog::FLog, Value); }

void TQZNTEventLog::ReadEvent(std::uint32_t n) {
  // Both sides are widened to int64 so the -2 sentinel can never match a real position. For
  // example, right after opening, ReadEvent(0) compares 0 with -2 and reads.
  if (static_cast<std::int64_t>(n) == static_cast<std::int64_t>(FCurrentRecordNo)) return;
  std::uint32_t oldest = 0;
  if (const std::uint32_t e = platform::GetOldestEventLogRecord(FHandle, &oldest)) RaiseWin32Error(e);
  // Positions count from the oldest record now in the log: with oldest 120 and n 3, record number
  // 123 is sought.
  const std::uint32_t number = oldest + n;
  const std::uint32_t flags = platform::EVENTLOG_SEEK_READ | (FReadBackwards ? platform::EVENTLOG_BACKWARDS_READ
                                                                             : platform::EVENTLOG_FORWARDS_READ);
  std::uint32_t read = 0, needed = 0;
  // The empty-buffer call must fail with ERROR_INSUFFICIENT_BUFFER and report the size in
  // `needed`. Success here is treated as invalid data. Any raise at this point leaves the previous
  // record untouched.
  std::uint32_t e = platform::ReadEventLog(FHandle, flags, number, nullptr, 0, &read, &needed);
  if (e != platform::ERROR_INSUFFICIENT_BUFFER) RaiseWin32Error(e == 0 ? platform::ERROR_INVALID_DATA : e);
  // From here the old record is overwritten, so a failed second read must discard the buffer and
  // reset the sentinel.
  FCurrentRecord.resize(needed);
  e = platform::ReadEventLog(FHandle, flags, number, FCurrentRecord.data(), needed, &read, &needed);
  if (e != 0) {
    FCurrentRecordNo = -2;
    FCurrentRecord.clear();
    RaiseWin32Error(e);
  }
  // Trimmed to the bytes actually read, so Record parses only those.
  FCurrentRecord.resize(read);
  FCurrentRecordNo = static_cast<std::int32_t>(n);
}

const std::uint8_t* TQZNTEventLog::Record(platform::EventRecordFields* fields, std::size_t* length) const {
  // Each accessor calls this again, and an empty buffer or fields that do not parse give null,
  // which the callers turn into 0, "" or null.
  if (FCurrentRecord.empty() || !platform::ReadEventRecordFields(FCurrentRecord.data(), FCurrentRecord.size(), fields))
    return nullptr;
  *length = fields->Length;
  return FCurrentRecord.data();
}

std::uint32_t TQZNTEventLog::EventCount() const {
  // A closed log, or one marked active at design time without a handle, counts 0 records.
  if (!Active() || FHandle == 0) return 0;
  std::uint32_t count = 0;
  // A failed query is ignored and leaves the count at 0.
  platform::GetNumberOfEventLogRecords(FHandle, &count);
  return count;
}

String TQZNTEventLog::EventSource() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  const std::uint8_t* p = Record(&f, &len);
  if (!p) return {};
  // The source name starts right after the record's fixed part.
  return platform::EventRecordString(p + platform::kEventRecordFixedSize, len - platform::kEventRecordFixedSize);
}

String TQZNTEventLog::EventComputer() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  const std::uint8_t* p = Record(&f, &len);
  if (!p) return {};
  std::size_t used = 0;
  const std::size_t at = platform::kEventRecordFixedSize;
  // This parse only measures the source name, so that the computer name can be read right after
  // it.
  platform::EventRecordString(p + at, len - at, &used);
  return platform::EventRecordString(p + at + used, len - at - used);
}

std::uint32_t TQZNTEventLog::EventID() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  return Record(&f, &len) ? f.EventID : 0;
}

std::uint32_t TQZNTEventLog::EventStringCount() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  return Record(&f, &len) ? f.NumStrings : 0;
}

const void* TQZNTEventLog::EventSID() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  const std::uint8_t* p = Record(&f, &len);
  // The SID bounds are checked without adding offset and length, so large values cannot overflow.
  // For example, with len 100, offset 90 and length 20, the check 20 > 100 - 90 gives null.
  if (!p || f.UserSidLength == 0 || f.UserSidOffset > len || f.UserSidLength > len - f.UserSidOffset) return nullptr;
  return p + f.UserSidOffset;
}

std::uint16_t TQZNTEventLog::EventType() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  return Record(&f, &len) ? f.EventType : 0;
}

TDateTime TQZNTEventLog::EventTime() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  if (!Record(&f, &len)) return 0;
  // TimeGenerated counts seconds, so 86400 gives 25570.0, one day after the epoch.
  return kUnixEpoch + static_cast<double>(f.TimeGenerated) / 86400.0;
}

std::vector<String> TQZNTEventLog::Strings() const {
  std::vector<String> out;
  platform::EventRecordFields f;
  std::size_t len = 0;
  const std::uint8_t* p = Record(&f, &len);
  if (!p) return out;
  std::size_t at = f.StringOffset;
  // The loop stops at NumStrings or at the end of the record, whichever comes first, so an
  // overstated count yields fewer strings.
  for (std::uint32_t i = 0; i < f.NumStrings && at < len; ++i) {
    std::size_t used = 0;
    out.push_back(platform::EventRecordString(p + at, len - at, &used));
    at += used;
  }
  return out;
}

String TQZNTEventLog::GetEventString(std::uint32_t Index) const {
  // Parses all strings on each call; only the one at Index is kept.
  const std::vector<String> strings = Strings();
  return Index < strings.size() ? strings[Index] : String();
}

String TQZNTEventLog::EventMessageText() const {
  platform::EventRecordFields f;
  std::size_t len = 0;
  if (!Record(&f, &len)) return {};
  std::vector<platform::FormatArg> args;
  // The strings become insert arguments in record order, so the first is %1.
  for (String& s : Strings()) args.emplace_back(std::move(s));

  String list;
  {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    const String key = String(platform::kEventLogKey) + "\\" + FLog + "\\" + EventSource();
    if (reg.OpenKeyReadOnly(key)) {
      try {
        list = reg.ReadString("EventMessageFile");
      } catch (const ERegistryException&) {
        // Only a value that cannot be read as text is caught; other exceptions leave this method.
        list.clear();  // a value that is not text lists no files
      }
    }
  }
  if (list.empty()) return {};
  // Each ';'-separated name is tried in order, and the first file that formats a non-empty message
  // wins.
  std::size_t start = 0;
  for (;;) {
    const std::size_t semi = list.find(';', start);
    // When there is no further ';', the last name runs to the end of the list.
    const String name = list.substr(start, semi == String::npos ? String::npos : semi - start);
    String path;
    if (platform::ExpandEnvironmentStrings(name, &path) <= kMaxPath) {
      std::unique_ptr<platform::MessageFile> file;
      if (platform::LoadMessageFile(path, &file) == 0) {
        String text;
        const std::uint32_t flags = platform::FORMAT_MESSAGE_FROM_HMODULE | platform::FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    platform::FORMAT_MESSAGE_ARGUMENT_ARRAY;
        if (platform::FormatMessage(flags, file.get(), {}, f.EventID, 0, args, &text) == 0 && !text.empty()) {
          // The line break that ends the message; a message ended by %0
          // has none and keeps all its characters.
          if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
          else if (text.back() == '\n')
            text.pop_back();
          return text;
        }
      }
    }
    // No file in the list gave the message.
    if (semi == String::npos) break;
    start = semi + 1;
  }
  return {};
}

void TQZNTEventLog::WriteToEventLog(const String& Value, std::uint16_t EventType, std::uint32_t Category,
                                    std::uint32_t EventID) {
  platform::EventLogHandle h = 0;
  // The write handle is separate from FHandle, so writing works on a closed log; a failed
  // registration returns silently.
  if (platform::RegisterEventSource(FServer, FSource, &h) != 0) return;
  // Cut to 511 code units so that the string and its terminator fit kValueBuffer.
  const String buffer(platform::Utf16Head(Value, kValueBuffer - 1));
  // Category is narrowed to 16 bits (0x10001 becomes 1), and the result of the report is ignored.
  platform::ReportEvent(h, EventType, static_cast<std::uint16_t>(Category), EventID, nullptr, {buffer});
  platform::DeregisterEventSource(h);
}

// Form files name this class; it is known from start-up. The library's users
// are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_LogNT() {
  // A function-local static, so the class is registered once however often this is called.
  static const bool registered = (RegisterClass(&TQZNTEventLog::StaticClass()), true);
  return registered;
}
namespace {
// Runs the registration during static initialisation of this unit.
[[maybe_unused]] const bool unitRegistered = vozez_unit_LogNT();
}  // namespace

}  // namespace vozez
