// libFuzzer target for the event log store: the input is an .evt file. It
// is read as a backup (read-only, as it is) and then opened as a live log,
// which repairs it when dirty; every record read back must decode, and the
// numbers must run consecutively from the oldest.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/WinError.h"

namespace {

namespace pf = vozez::platform;

std::string Dir() {
  static const std::string dir = "/tmp/vozez-fuzz-evt-" + std::to_string(::getpid());
  return dir;
}

void ReadEverything(pf::EventLogHandle h) {
  std::uint32_t oldest = 0, count = 0;
  if (pf::GetOldestEventLogRecord(h, &oldest) || pf::GetNumberOfEventLogRecords(h, &count)) return;
  std::vector<std::uint8_t> buf;
  for (std::uint32_t i = 0; i < count && i < 4096; ++i) {
    std::uint32_t read = 0, needed = 0;
    constexpr std::uint32_t kSeek = pf::EVENTLOG_SEEK_READ | pf::EVENTLOG_FORWARDS_READ;
    if (pf::ReadEventLog(h, kSeek, oldest + i, nullptr, 0, &read, &needed) != pf::ERROR_INSUFFICIENT_BUFFER) return;
    buf.resize(needed);
    if (pf::ReadEventLog(h, kSeek, oldest + i, buf.data(), needed, &read, &needed) != 0) return;
    pf::EventRecord r;
    pf::ParseEventRecord(buf.data(), read, &r);
    pf::EventRecordFields f;
    if (!pf::ReadEventRecordFields(buf.data(), read, &f) || f.RecordNumber != oldest + i) std::abort();
  }
  // Sequential reads in both directions stop by themselves.
  std::vector<std::uint8_t> big(0x10000);
  std::uint32_t read = 0, needed = 0;
  for (std::uint32_t flags : {pf::EVENTLOG_FORWARDS_READ, pf::EVENTLOG_BACKWARDS_READ})
    for (int k = 0; k < 64; ++k)
      if (pf::ReadEventLog(h, pf::EVENTLOG_SEQUENTIAL_READ | flags, 0, big.data(), 0x10000, &read, &needed)) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    pf::SetRegistryRoot(Dir() + "/registry");
    pf::EventLogSettings s;
    s.File = Dir() + "/fuzz.evt";
    pf::SetEventLogSettings("Fuzz", s);
    return true;
  }();
  (void)once;
  const std::string path = Dir() + "/fuzz.evt";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pf::EventLogHandle h = 0;
  if (pf::OpenBackupEventLog("", path, &h) == 0) {
    ReadEverything(h);
    pf::CloseEventLog(h);
  }
  if (pf::OpenEventLog("", "Fuzz", &h) == 0) {
    ReadEverything(h);
    pf::CloseEventLog(h);
  }
  return 0;
}
