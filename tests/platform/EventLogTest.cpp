/*
 * These tests cover the event log API end to end. Records are written with RegisterEventSource and
 * ReportEvent or ReportEventEntry, then read back through OpenEventLog, ReadEventLog and
 * ParseEventRecord. The raw file is checked word by word for its header, its records framed by
 * their lengths, and its end-of-file record. evtexport from libevt reads the same files, and its
 * output is compared with what the API returns. Each test gets its own registry root, and its logs
 * are placed beside it. The later tests fork several writer processes and one reader process to
 * check concurrent appends, wrapping, and writers killed part-way through a record.
 */
#include "platform/EventLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "RegistryTestRoot.h"
#include "platform/SystemInfo.h"
#include "platform/WinError.h"

namespace vozez::platform {
namespace {

namespace fs = std::filesystem;

// Copies the four bytes at offset `at` into a 32-bit value in host byte order. The caller must
// keep at + 4 within b.
std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file into a string, which is empty when the file cannot be opened.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// One record as the libevt export tool prints it.
struct Exported {
  std::uint32_t number = 0;
  std::string source, computer, created;
  std::uint32_t id = 0;
  std::vector<std::string> strings;
};

/// Runs evtexport on `path` and parses its records.
std::vector<Exported> EvtExport(const std::string& path) {
  // The tool prints lines of the form "key<tabs>\t: value". An "Event number" line starts a new
  // record, and any line before the first record is ignored. If the tool cannot be run, the result
  // is empty and the tests' size checks fail.
  std::vector<Exported> out;
  // The path is put in single quotes for the shell, and the tool's error output is discarded.
  const std::string cmd = "evtexport '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const auto colon = s.find("\t: ");
    if (colon == std::string::npos) continue;
    std::string key = s.substr(0, colon);
    while (!key.empty() && key.back() == '\t') key.pop_back();
    const std::string value = s.substr(colon + 3);
    if (key == "Event number") {
      out.emplace_back();
      out.back().number = static_cast<std::uint32_t>(std::stoul(value));
    } else if (out.empty()) {
      continue;
    } else if (key == "Source name") {
      out.back().source = value;
    } else if (key == "Computer name") {
      out.back().computer = value;
    } else if (key == "Creation time") {
      out.back().created = value;
    } else if (key == "Event identifier") {
      // Only the first word of the value is read, in base 16. std::stoul also accepts a leading 0x
      // in that base.
      out.back().id = static_cast<std::uint32_t>(std::stoul(value.substr(0, value.find(' ')), nullptr, 16));
    } else if (key.rfind("String: ", 0) == 0) {
      out.back().strings.push_back(value);
    }
  }
  ::pclose(p);
  return out;
}

class EventLogTest : public testing::RegistryRootTest {
 protected:
  void SetUp() override {
    RegistryRootTest::SetUp();
    // The logs live beside the store: give each test its own pair.
    SetRegistryRoot(root_ + "/registry");
  }

  // Returns the file path stored in the log's settings. The EXPECT fails when the log has no
  // settings.
  std::string LogPath(const std::string& log) {
    EventLogSettings s;
    EXPECT_EQ(GetEventLogSettings(log, &s), ERROR_SUCCESS);
    return s.File;
  }

  // Every other setting keeps its default-constructed value, and only the size limit and the
  // retention are given.
  void SetSize(const std::string& log, std::uint32_t size, std::uint32_t retention = 0) {
    EventLogSettings s;
    s.MaxSize = size;
    s.Retention = retention;
    ASSERT_EQ(SetEventLogSettings(log, s), ERROR_SUCCESS);
  }

  // Reads records oldest through oldest + count - 1 by seek reads. Each record takes two calls:
  // one with no buffer to learn its size, then one with exactly that size. The length decoded from
  // the record itself, not the bytes read, is what gets parsed.
  static std::vector<EventRecord> ReadAll(EventLogHandle h) {
    std::vector<EventRecord> out;
    std::uint32_t oldest = 0, count = 0;
    EXPECT_EQ(GetOldestEventLogRecord(h, &oldest), ERROR_SUCCESS);
    EXPECT_EQ(GetNumberOfEventLogRecords(h, &count), ERROR_SUCCESS);
    std::vector<std::uint8_t> buf;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Asks for the size first, so that each read returns one record.
      std::uint32_t read = 0, needed = 0;
      constexpr std::uint32_t kSeek = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
      EXPECT_EQ(ReadEventLog(h, kSeek, oldest + i, nullptr, 0, &read, &needed), ERROR_INSUFFICIENT_BUFFER);
      buf.resize(needed);
      EXPECT_EQ(ReadEventLog(h, kSeek, oldest + i, buf.data(), needed, &read, &needed), ERROR_SUCCESS);
      EventRecordFields f;
      EXPECT_TRUE(ReadEventRecordFields(buf.data(), read, &f));
      out.emplace_back();
      EXPECT_EQ(ParseEventRecord(buf.data(), f.Length, &out.back()), ERROR_SUCCESS);
    }
    return out;
  }

  // An empty server name opens the log on this machine.
  static std::vector<EventRecord> ReadLog(const std::string& log) {
    EventLogHandle h = 0;
    EXPECT_EQ(OpenEventLog("", log, &h), ERROR_SUCCESS);
    auto all = ReadAll(h);
    CloseEventLog(h);
    return all;
  }
};

TEST_F(EventLogTest, RecordsReadBackAsWrittenAndAsTheLibevtToolsReadThem) {
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Probe", &w), ERROR_SUCCESS);
  const std::vector<std::uint8_t> sid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  struct Case {
    std::uint16_t type, category;
    std::uint32_t id;
    std::vector<std::string> strings;
    bool withSid;
    std::vector<std::uint8_t> data;
    std::uint32_t time;
  };
  // A time of 0 is not compared below, so the writer may stamp such records with any time.
  // Category 65535 is the largest 16-bit value. The 20 strings and 33 bytes of data make a long
  // record that needs padding, which the checks on Length % 4 cover.
  const std::vector<Case> cases = {
      {EVENTLOG_INFORMATION_TYPE, 0, 1000, {}, false, {}, 0},
      {EVENTLOG_ERROR_TYPE, 3, 0xC0000005u, {"one", "zwei drei", ""}, true, {1, 2, 3}, 86400},
      {EVENTLOG_WARNING_TYPE, 65535, 7, {"Grüße \xE2\x82\xAC"}, false, {9}, 1234567890},
      {EVENTLOG_AUDIT_FAILURE, 1, 42, std::vector<std::string>(20, "x"), true, std::vector<std::uint8_t>(33, 7), 0},
      // Beyond the BMP (surrogate pairs); the export tool decodes those
      // wrongly, so only the round trip is compared.
      {EVENTLOG_SUCCESS, 0, 43, {"\xF0\x9F\x98\x80 smile"}, false, {}, 0},
  };
  for (const Case& c : cases) {
    EventEntry e;
    e.EventType = c.type;
    e.Category = c.category;
    e.EventID = c.id;
    e.Strings = c.strings;
    if (c.withSid) e.UserSid = sid;
    e.Data = c.data;
    e.TimeGenerated = c.time;
    ASSERT_EQ(ReportEventEntry(w, e), ERROR_SUCCESS);
  }
  ASSERT_EQ(DeregisterEventSource(w), ERROR_SUCCESS);

  std::string computer;
  ASSERT_EQ(GetComputerName(computer), 0);
  const auto records = ReadLog("Application");
  ASSERT_EQ(records.size(), cases.size());
  const auto exported = EvtExport(LogPath("Application"));
  ASSERT_EQ(exported.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const EventRecord& r = records[i];
    // In a fresh log, record numbers start at 1 and follow the order of writing.
    EXPECT_EQ(r.Fields.RecordNumber, i + 1);
    EXPECT_EQ(r.Fields.EventID, cases[i].id);
    EXPECT_EQ(r.Fields.EventType, cases[i].type);
    EXPECT_EQ(r.Fields.EventCategory, cases[i].category);
    EXPECT_EQ(r.SourceName, "Probe");
    EXPECT_EQ(r.ComputerName, computer);
    EXPECT_EQ(r.Strings, cases[i].strings);
    EXPECT_EQ(r.UserSid, cases[i].withSid ? sid : std::vector<std::uint8_t>{});
    EXPECT_EQ(r.Data, cases[i].data);
    // Only cases with a time of their own are compared; a time of 0 is skipped.
    if (cases[i].time != 0) {
      EXPECT_EQ(r.Fields.TimeGenerated, cases[i].time);
    }
    EXPECT_EQ(r.Fields.Length % 4, 0u);
    EXPECT_EQ(r.Fields.UserSidOffset % 4, 0u);

    EXPECT_EQ(exported[i].number, i + 1);
    EXPECT_EQ(exported[i].source, "Probe");
    EXPECT_EQ(exported[i].computer, computer);
    EXPECT_EQ(exported[i].id, cases[i].id);
    if (i + 1 < cases.size()) {
      EXPECT_EQ(exported[i].strings, cases[i].strings);
    }
  }
  // Case 1 has the time 86400, one day after the epoch, so it shows as Jan 02, 1970 00:00:00. Case
  // 2 has 1234567890, which is 2009-02-13 23:31:30 UTC.
  EXPECT_EQ(exported[1].created, "Jan 02, 1970 00:00:00 UTC");
  EXPECT_EQ(exported[2].created, "Feb 13, 2009 23:31:30 UTC");
}

TEST_F(EventLogTest, FileHasTheHeaderRecordsAndEndOfFileRecordOfTheFormat) {
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Probe", &w), ERROR_SUCCESS);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ReportEvent(w, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, {"s"}), ERROR_SUCCESS);
  DeregisterEventSource(w);
  const std::string f = ReadFileBytes(LogPath("Application"));
  // The file must hold at least the 0x30-byte header and the 0x28-byte end-of-file record.
  ASSERT_GE(f.size(), 0x30u + 0x28u);
  // The header starts with its own length and its signature, and word 44 repeats that length as
  // the header's last word. The header is therefore framed like a record. Word 20 is the offset of
  // the end-of-file record.
  EXPECT_EQ(Get32(f, 0), 0x30u);
  EXPECT_EQ(f.substr(4, 4), "LfLe");
  EXPECT_EQ(Get32(f, 8), 1u);
  EXPECT_EQ(Get32(f, 12), 1u);
  EXPECT_EQ(Get32(f, 16), 0x30u);  // oldest record right after the header
  const std::uint32_t end = Get32(f, 20);
  EXPECT_EQ(Get32(f, 24), 4u);  // next record number
  EXPECT_EQ(Get32(f, 28), 1u);  // oldest record number
  EXPECT_EQ(Get32(f, 32), kDefaultEventLogSize);
  EXPECT_EQ(Get32(f, 36), 0u);  // clean, not wrapped
  EXPECT_EQ(Get32(f, 44), 0x30u);
  // Records chain from 0x30 to the end-of-file record, each framed by its
  // length at both ends.
  std::uint32_t at = 0x30;
  // Each record holds its length at offset 0, the signature at 4 and its record number at 8, and
  // repeats the length as its last word. Adding the length steps to the next record.
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t len = Get32(f, at);
    EXPECT_EQ(f.substr(at + 4, 4), "LfLe");
    EXPECT_EQ(Get32(f, at + len - 4), len);
    EXPECT_EQ(Get32(f, at + 8), static_cast<std::uint32_t>(i + 1));
    at += len;
  }
  EXPECT_EQ(at, end);
  ASSERT_EQ(f.size(), end + 0x28u);
  // The end-of-file record is ten words that begin and end with its length 0x28. Its words 5 to 8
  // repeat the header's oldest offset 0x30, the end offset, the next record number 4 and the
  // oldest record number 1.
  const std::array<std::uint32_t, 10> eof = {0x28, 0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                             0x30, end,        4,          1,          0x28};
  for (std::size_t k = 0; k < eof.size(); ++k) EXPECT_EQ(Get32(f, end + 4 * k), eof[k]) << k;
}

TEST_F(EventLogTest, FullLogWrapsOverTheOldestRecordsAndTheToolsAgree) {
  // A 4096-byte log is full after a few dozen records, so the 300 writes wrap around many times.
  SetSize("Application", 4096);
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Wrap", &w), ERROR_SUCCESS);
  for (int i = 1; i <= 300; ++i) {
    // Varying sizes, so that records and the end-of-file record split at
    // the end of the file in many places.
    ASSERT_EQ(ReportEvent(w, EVENTLOG_INFORMATION_TYPE, 0, static_cast<std::uint32_t>(i), nullptr,
                          {"record " + std::to_string(i), std::string(static_cast<std::size_t>(i % 37), 'p')}),
              ERROR_SUCCESS);
    // Every 50 writes, the API and evtexport must agree on the same records. The newest record
    // must be the one just written, and the numbers must have no gaps even after the oldest
    // records were overwritten.
    if (i % 50 == 0) {
      SCOPED_TRACE(i);
      const auto records = ReadLog("Application");
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back().Fields.RecordNumber, static_cast<std::uint32_t>(i));
      const auto exported = EvtExport(LogPath("Application"));
      ASSERT_EQ(exported.size(), records.size());
      for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].Fields.RecordNumber, records.front().Fields.RecordNumber + k);
        EXPECT_EQ(records[k].Fields.EventID, records[k].Fields.RecordNumber);
        EXPECT_EQ(records[k].Strings[0], "record " + std::to_string(records[k].Fields.RecordNumber));
        EXPECT_EQ(exported[k].number, records[k].Fields.RecordNumber);
        EXPECT_EQ(exported[k].source, "Wrap");
        EXPECT_EQ(exported[k].id, records[k].Fields.EventID);
        EXPECT_EQ(exported[k].strings, records[k].Strings);
      }
    }
  }
  DeregisterEventSource(w);
  const std::string f = ReadFileBytes(LogPath("Application"));
  // The file stays exactly at its size limit once it has wrapped.
  EXPECT_EQ(f.size(), 4096u);
  EXPECT_EQ(Get32(f, 36) & kEvtFlagWrap, kEvtFlagWrap);
  // The log holds as many of the newest records as fit: one more would
  // not.
  const auto records = ReadLog("Application");
  std::size_t used = 0;
  for (const auto& r : records) used += r.Fields.Length;
  EXPECT_LE(used + 0x28, 4096u - 0x30);
  // The records plus the end-of-file record fit in the 4096 - 0x30 bytes after the header. Adding
  // 0x200 more bytes would not fit, so less than 0x200 bytes are left unused.
  EXPECT_GT(used + 0x28 + 0x200, 4096u - 0x30);
}

TEST_F(EventLogTest, RetentionKeepsYoungRecordsAndRefusesTheWrite) {
  // With the largest retention, old records are not overwritten. Once the space runs out,
  // ReportEvent has to fail instead of wrapping.
  SetSize("Application", 4096, 0xFFFFFFFF);
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Keep", &w), ERROR_SUCCESS);
  std::uint32_t e = ERROR_SUCCESS;
  int written = 0;
  while ((e = ReportEvent(w, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, {"keep me"})) == ERROR_SUCCESS) ++written;
  EXPECT_EQ(e, ERROR_LOG_FILE_FULL);
  EXPECT_GT(written, 10);
  EventLogHandle r = 0;
  ASSERT_EQ(OpenEventLog("", "Application", &r), ERROR_SUCCESS);
  bool full = false;
  EXPECT_EQ(GetEventLogFull(r, &full), ERROR_SUCCESS);
  EXPECT_TRUE(full);
  const auto records = ReadAll(r);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(written));
  // Record 1 is still the oldest, so the refused writes removed nothing.
  EXPECT_EQ(records.front().Fields.RecordNumber, 1u);
  CloseEventLog(r);
  DeregisterEventSource(w);
}

TEST_F(EventLogTest, ReadsReportWindowsErrorCodes) {
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Codes", &w), ERROR_SUCCESS);
  for (std::uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(ReportEvent(w, 4, 0, i, nullptr, {"abc"}), ERROR_SUCCESS);
  EventLogHandle h = 0;
  ASSERT_EQ(OpenEventLog("", "Application", &h), ERROR_SUCCESS);
  std::vector<std::uint8_t> buf(4096);
  std::uint32_t read = 0, needed = 0;
  constexpr std::uint32_t kSeek = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
  struct Case {
    const char* what;
    EventLogHandle handle;
    std::uint32_t flags, record, size, expected;
  };
  // Every failing read must also leave read at 0.
  const Case cases[] = {
      {"size 0 asks for the record's size", h, kSeek, 3, 0, ERROR_INSUFFICIENT_BUFFER},
      {"past the newest", h, kSeek, 6, 4096, ERROR_HANDLE_EOF},
      {"record number 0", h, kSeek, 0, 4096, ERROR_INVALID_PARAMETER},
      {"no direction", h, EVENTLOG_SEEK_READ, 1, 4096, ERROR_INVALID_PARAMETER},
      {"both directions", h, kSeek | EVENTLOG_BACKWARDS_READ, 1, 4096, ERROR_INVALID_PARAMETER},
      {"seek and sequential", h, kSeek | EVENTLOG_SEQUENTIAL_READ, 1, 4096, ERROR_INVALID_PARAMETER},
      {"a write handle", w, kSeek, 1, 4096, ERROR_INVALID_HANDLE},
      {"no handle", 0, kSeek, 1, 4096, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadEventLog(c.handle, c.flags, c.record, buf.data(), c.size, &read, &needed), c.expected);
    EXPECT_EQ(read, 0u);
  }
  // Records 1 to 5 come from the same source with the same string and differ only in their event
  // id. They therefore all have this same length `one`, which the later checks such as read == 3 *
  // one depend on.
  ASSERT_EQ(ReadEventLog(h, kSeek, 3, nullptr, 0, &read, &needed), ERROR_INSUFFICIENT_BUFFER);
  const std::uint32_t one = needed;
  EXPECT_GT(one, kEventRecordFixedSize);
  // A buffer for one and a half records holds one; a seek read backwards
  // returns the same record first, then older ones.
  ASSERT_EQ(ReadEventLog(h, kSeek, 3, buf.data(), one + one / 2, &read, &needed), ERROR_SUCCESS);
  EXPECT_EQ(read, one);
  ASSERT_EQ(ReadEventLog(h, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 3, buf.data(), 4096, &read, &needed),
            ERROR_SUCCESS);
  // A backwards seek read from record 3 returns 3, 2 and 1. Their numbers sit at offset 8 of each
  // record, that is at 8 and at one + 8.
  EXPECT_EQ(read, 3 * one);
  EXPECT_EQ(Get32(std::string(buf.begin(), buf.begin() + read), 8), 3u);
  EXPECT_EQ(Get32(std::string(buf.begin(), buf.begin() + read), one + 8), 2u);
  // Sequential reads start at the oldest record and go on from the record
  // after the last one read.
  EventLogHandle seq = 0;
  ASSERT_EQ(OpenEventLog("", "Application", &seq), ERROR_SUCCESS);
  std::vector<std::uint32_t> seen;
  // A buffer of exactly one record size makes each call return one record. The loop ends at the
  // first error, which is the end of the log.
  while (ReadEventLog(seq, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(), one, &read, &needed) ==
         ERROR_SUCCESS)
    seen.push_back(Get32(std::string(buf.begin(), buf.begin() + read), 8));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  CloseEventLog(seq);
  ASSERT_EQ(OpenEventLog("", "Application", &seq), ERROR_SUCCESS);
  seen.clear();
  while (ReadEventLog(seq, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf.data(), one, &read, &needed) ==
         ERROR_SUCCESS)
    seen.push_back(Get32(std::string(buf.begin(), buf.begin() + read), 8));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 4, 3, 2, 1}));
  CloseEventLog(seq);
  // Write handles and read handles are kept apart: CloseEventLog refuses a write handle and
  // DeregisterEventSource refuses a read handle. Closing a handle twice fails as well.
  EXPECT_EQ(CloseEventLog(w), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DeregisterEventSource(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseEventLog(h), ERROR_SUCCESS);
  EXPECT_EQ(CloseEventLog(h), ERROR_INVALID_HANDLE);
  std::uint32_t count = 7;
  EXPECT_EQ(GetNumberOfEventLogRecords(h, &count), ERROR_INVALID_HANDLE);
  // A failing call on a closed handle sets the count to 0 instead of leaving the 7 it held before.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DeregisterEventSource(w), ERROR_SUCCESS);
  // Invalid SIDs and too many strings are refused.
  ASSERT_EQ(RegisterEventSource("", "Codes", &w), ERROR_SUCCESS);
  const std::vector<std::uint8_t> badSid = {1, 3, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(ReportEvent(w, 4, 0, 1, &badSid, {}), ERROR_INVALID_SID);
  // 257 strings are refused.
  EXPECT_EQ(ReportEvent(w, 4, 0, 1, nullptr, std::vector<std::string>(257, "s")), ERROR_INVALID_PARAMETER);
  DeregisterEventSource(w);
}

TEST_F(EventLogTest, SourcesChooseTheLogAndUnknownNamesOpenTheApplicationLog) {
  ASSERT_EQ(AddEventSource("Custom", "CustomSource", "/nowhere/msg.dll"), ERROR_SUCCESS);
  // The source lookup ignores case, and an unregistered source gives an empty log name.
  EXPECT_EQ(FindEventSourceLog("customsource"), "Custom");
  EXPECT_EQ(FindEventSourceLog("Unknown"), "");
  struct Case {
    const char* source;
    std::uint32_t id;
  };
  // An unregistered source and an empty source name both write to the Application log.
  for (const Case& c : {Case{"CustomSource", 1}, Case{"Unknown", 2}, Case{"", 3}}) {
    EventLogHandle w = 0;
    ASSERT_EQ(RegisterEventSource("", c.source, &w), ERROR_SUCCESS);
    ASSERT_EQ(ReportEvent(w, 4, 0, c.id, nullptr, {}), ERROR_SUCCESS);
    DeregisterEventSource(w);
  }
  auto ids = [](const std::vector<EventRecord>& rs) {
    std::vector<std::uint32_t> v;
    for (const auto& r : rs) v.push_back(r.Fields.EventID);
    return v;
  };
  EXPECT_EQ(ids(ReadLog("Custom")), std::vector<std::uint32_t>{1});
  // Log names are matched without regard to case. A source name opens the log its source belongs
  // to, and an unknown name opens Application.
  EXPECT_EQ(ids(ReadLog("custom")), std::vector<std::uint32_t>{1});
  EXPECT_EQ(ids(ReadLog("CustomSource")), std::vector<std::uint32_t>{1});
  EXPECT_EQ(ids(ReadLog("Application")), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(ids(ReadLog("NoSuchLog")), (std::vector<std::uint32_t>{2, 3}));
  std::vector<std::string> logs;
  ListEventLogs(&logs);
  EXPECT_EQ(logs, (std::vector<std::string>{"Application", "Custom"}));

  std::string computer;
  ASSERT_EQ(GetComputerName(computer), 0);
  // The empty name, ".", this computer's own name after two backslashes, and localhost are all
  // accepted as the local machine.
  for (const std::string& server : {std::string(), std::string("."), "\\\\" + computer, std::string("localhost")}) {
    SCOPED_TRACE(server);
    EventLogHandle h = 0;
    EXPECT_EQ(OpenEventLog(server, "Application", &h), ERROR_SUCCESS);
    CloseEventLog(h);
  }
  // h starts at 7 so that the check below shows a failed open sets it to 0.
  EventLogHandle h = 7;
  EXPECT_EQ(OpenEventLog("\\\\elsewhere", "Application", &h), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(RegisterEventSource("elsewhere", "Application", &h), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(RemoveEventSource("Custom", "CustomSource"), ERROR_SUCCESS);
  EXPECT_EQ(FindEventSourceLog("CustomSource"), "");
}

TEST_F(EventLogTest, ClearAndBackupKeepACopyThatTheToolsRead) {
  SetSize("Application", 4096);
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Copy", &w), ERROR_SUCCESS);
  for (std::uint32_t i = 1; i <= 60; ++i) ASSERT_EQ(ReportEvent(w, 4, 0, i, nullptr, {"c" + std::to_string(i)}), 0u);
  EventLogHandle h = 0;
  ASSERT_EQ(OpenEventLog("", "Application", &h), ERROR_SUCCESS);
  const auto before = ReadAll(h);
  ASSERT_FALSE(before.empty());
  const std::string backup = root_ + "/backup.evt";
  // Clearing with a backup name first writes the copy and then empties the log. A second clear to
  // the same name is refused because the file now exists.
  ASSERT_EQ(ClearEventLog(h, backup), ERROR_SUCCESS);
  EXPECT_EQ(ClearEventLog(h, backup), ERROR_FILE_EXISTS);
  std::uint32_t count = 1;
  EXPECT_EQ(GetNumberOfEventLogRecords(h, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(ReportEvent(w, 4, 0, 99, nullptr, {"after"}), ERROR_SUCCESS);
  const auto after = ReadAll(h);
  ASSERT_EQ(after.size(), 1u);
  // After the clear, record numbering starts again at 1.
  EXPECT_EQ(after[0].Fields.RecordNumber, 1u);
  EXPECT_EQ(after[0].Fields.EventID, 99u);

  EventLogHandle b = 0;
  ASSERT_EQ(OpenBackupEventLog("", backup, &b), ERROR_SUCCESS);
  const auto copy = ReadAll(b);
  ASSERT_EQ(copy.size(), before.size());
  // The backup is a complete log file that both the API and evtexport read, with the same records
  // as before the clear.
  const auto exported = EvtExport(backup);
  ASSERT_EQ(exported.size(), before.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].Fields.RecordNumber, before[i].Fields.RecordNumber);
    EXPECT_EQ(copy[i].Strings, before[i].Strings);
    EXPECT_EQ(exported[i].number, before[i].Fields.RecordNumber);
  }
  // A log opened from a backup file cannot be cleared.
  EXPECT_EQ(ClearEventLog(b, ""), ERROR_ACCESS_DENIED);
  const std::string second = root_ + "/second.evt";
  EXPECT_EQ(BackupEventLog(h, second), ERROR_SUCCESS);
  // The second backup holds only the one record written after the clear.
  EXPECT_EQ(EvtExport(second).size(), 1u);
  CloseEventLog(b);
  CloseEventLog(h);
  DeregisterEventSource(w);
}

TEST_F(EventLogTest, DirtyFileLeftByAWriterIsRepairedOnOpen) {
  EventLogHandle w = 0;
  ASSERT_EQ(RegisterEventSource("", "Crash", &w), ERROR_SUCCESS);
  for (std::uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(ReportEvent(w, 4, 0, i, nullptr, {"kept"}), 0u);
  DeregisterEventSource(w);
  const std::string path = LogPath("Application");
  std::string f = ReadFileBytes(path);
  // end is the offset of the end-of-file record, taken from word 20 of the header.
  const std::uint32_t end = Get32(f, 20);
  // What a writer killed mid-append leaves: the dirty flag, half a record
  // over the end-of-file record.
  f[36] = 1;
  // Cutting the file at end removes the end-of-file record, so the twelve bytes appended after it
  // stand where that record was.
  f.resize(end);
  f += std::string("\x90\x00\x00\x00LfLe\x06\x00\x00\x00", 12);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << f;

  EventLogHandle h = 0;
  ASSERT_EQ(OpenEventLog("", "Application", &h), ERROR_SUCCESS);
  const auto records = ReadAll(h);
  CloseEventLog(h);
  ASSERT_EQ(records.size(), 5u);
  const std::string fixed = ReadFileBytes(path);
  EXPECT_EQ(Get32(fixed, 36) & kEvtFlagDirty, 0u);
  // Opening the log repaired it: the flag is cleared, the partial bytes are dropped, and the
  // end-of-file record is written again at the same offset. That record's first marker word is
  // back in place.
  EXPECT_EQ(Get32(fixed, 20), end);
  EXPECT_EQ(fixed.size(), end + 0x28u);
  EXPECT_EQ(Get32(fixed, end + 4), 0x11111111u);
  EXPECT_EQ(EvtExport(path).size(), 5u);
  ASSERT_EQ(RegisterEventSource("", "Crash", &w), ERROR_SUCCESS);
  ASSERT_EQ(ReportEvent(w, 4, 0, 6, nullptr, {"next"}), 0u);
  DeregisterEventSource(w);
  // Numbering goes on at 6 after the five kept records.
  EXPECT_EQ(ReadLog("Application").back().Fields.RecordNumber, 6u);
}

TEST_F(EventLogTest, DamagedFilesAreRefusedAndHostileRecordsStayInside) {
  const std::string path = LogPath("Application");
  fs::create_directories(fs::path(path).parent_path());
  // 0x58 bytes is exactly a header plus an end-of-file record, but filled with 'x'. Opening must
  // reject the content and not just the size, and must leave h at 0.
  std::ofstream(path, std::ios::binary) << std::string(0x58, 'x');
  EventLogHandle h = 0;
  EXPECT_EQ(OpenEventLog("", "Application", &h), ERROR_EVENTLOG_FILE_CORRUPT);
  EXPECT_EQ(h, 0u);
  // A record whose offsets point outside itself.
  EventEntry e;
  e.Strings = {"a", "b"};
  e.Data = {1, 2};
  std::string rec;
  ASSERT_EQ(BuildEventRecord("S", "C", e, 1, 0, &rec), ERROR_SUCCESS);
  // Each case rewrites fields (offset in the record, new value).
  using Patch = std::vector<std::pair<std::size_t, std::uint32_t>>;
  const auto len = static_cast<std::uint32_t>(rec.size());
  // Each patch puts an offset or a length outside the record. Parsing must report the record as
  // corrupt instead of reading outside the buffer.
  const std::vector<Patch> patches = {
      {{36, 0xFFFFFFF0u}},                  // strings far outside
      {{36, len}},                          // strings start at the end
      {{48, 0x7FFFFFFFu}},                  // data longer than the record
      {{52, 0xFFFFFFFCu}},                  // data outside
      {{40, 8}, {44, len - 4}},             // a SID that runs past the end
      {{0, len + 4}},                       // a length beyond the buffer
  };
  for (std::size_t k = 0; k < patches.size(); ++k) {
    SCOPED_TRACE(k);
    std::string bad = rec;
    // Values are written in host byte order, the same order Get32 uses to read them.
    for (const auto& [at, value] : patches[k]) std::memcpy(bad.data() + at, &value, 4);
    EventRecord r;
    EXPECT_EQ(ParseEventRecord(bad.data(), bad.size(), &r), ERROR_EVENTLOG_FILE_CORRUPT);
  }
  EventRecord r;
  // A buffer one byte shorter than the record's own length is refused.
  EXPECT_EQ(ParseEventRecord(rec.data(), rec.size() - 1, &r), ERROR_EVENTLOG_FILE_CORRUPT);
  ASSERT_EQ(ParseEventRecord(rec.data(), rec.size(), &r), ERROR_SUCCESS);
  EXPECT_EQ(r.Strings, e.Strings);
}

// ---------------------------------------------------------------------------
// Processes

int ReapChild(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // Returns the exit status for a normal exit, 128 plus the signal number for a killed child, and
  // -1 when waitpid fails.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Reads the records of the log after record `*last` (all with 0); false
/// when any is not whole or the numbers are not consecutive.
bool ScanWhole(EventLogHandle h, std::uint32_t* last) {
  std::uint32_t oldest = 0, count = 0;
  if (GetOldestEventLogRecord(h, &oldest) || GetNumberOfEventLogRecords(h, &count)) return false;
  std::vector<std::uint8_t> buf(4096);
  // The scan resumes after *last when that record is still in the log. Otherwise, on the first
  // scan or when the wrap has removed it, the scan starts at the oldest record. For example, with
  // oldest 40 and last 45, i starts at 6, which is record 46.
  for (std::uint32_t i = *last >= oldest ? *last + 1 - oldest : 0; i < count; ++i) {
    std::uint32_t read = 0, needed = 0;
    const std::uint32_t e =
        ReadEventLog(h, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest + i, buf.data(), 4096, &read, &needed);
    if (e == ERROR_INVALID_PARAMETER) return true;  // overwritten meanwhile by the wrap
    if (e != ERROR_SUCCESS) return false;
    EventRecord r;
    if (ParseEventRecord(buf.data(), read, &r) != ERROR_SUCCESS || r.Fields.RecordNumber != oldest + i) return false;
    // Every writer in these tests writes two strings, the second one 40 'w' characters long, so a
    // different value means a damaged record.
    if (r.Strings.size() != 2 || r.Strings[1] != std::string(40, 'w')) return false;
    *last = r.Fields.RecordNumber;
  }
  return true;
}

// Each writer has its own source name W0, W1 and so on, and writes its events numbered from 0 as
// its first string. Exit codes 2 and 3 tell a failed registration from a failed write.
void RunWriters(int writers, int perWriter, pid_t reader) {
  std::vector<pid_t> pids;
  for (int k = 0; k < writers; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      EventLogHandle w = 0;
      if (RegisterEventSource("", "W" + std::to_string(k), &w)) ::_exit(2);
      for (int i = 0; i < perWriter; ++i)
        if (ReportEvent(w, 4, 0, static_cast<std::uint32_t>(i), nullptr, {std::to_string(i), std::string(40, 'w')}))
          ::_exit(3);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  // All writers are reaped before the reader is stopped, so the reader has scanned while every
  // write happened.
  for (pid_t p : pids) EXPECT_EQ(ReapChild(p), 0);
  ::kill(reader, SIGTERM);
}

class EventLogProcessTest : public EventLogTest {
 protected:
  /// Four writers of 2,000 events each while a fifth process reads.
  void Run(std::uint32_t maxSize) {
    SetSize("Application", maxSize);
    EventLogHandle init = 0;
    ASSERT_EQ(OpenEventLog("", "Application", &init), ERROR_SUCCESS);
    CloseEventLog(init);
    const pid_t reader = ::fork();
    // The reader exits with 2 when it cannot open the log and with 1 on the first damaged record.
    // Otherwise it scans every 200 microseconds until it is killed.
    if (reader == 0) {
      EventLogHandle h = 0;
      if (OpenEventLog("", "Application", &h)) ::_exit(2);
      ::signal(SIGTERM, SIG_DFL);
      std::uint32_t last = 0;
      for (;;) {
        if (!ScanWhole(h, &last)) ::_exit(1);
        ::usleep(200);
      }
    }
    RunWriters(4, 2000, reader);
    int status = 0;
    ::waitpid(reader, &status, 0);
    // Only death by SIGTERM passes; any exit means the reader stopped on its own.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "reader saw a damaged record";
  }
};

TEST_F(EventLogProcessTest, FourWritersAndAReaderLoseNothingBelowTheSizeLimit) {
  // 4u << 20 is 4,194,304 bytes, and the test expects all 8000 records to fit in it.
  Run(4u << 20);
  const auto records = ReadLog("Application");
  ASSERT_EQ(records.size(), 8000u);
  std::map<std::string, int> next;
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].Fields.RecordNumber, i + 1);
    // Each writer's events appear in the order it wrote them.
    ASSERT_EQ(records[i].Strings.at(0), std::to_string(next[records[i].SourceName]++));
  }
  EXPECT_EQ(next.size(), 4u);
  EXPECT_EQ(EvtExport(LogPath("Application")).size(), 8000u);
}

TEST_F(EventLogProcessTest, FourWritersAndAReaderAcrossTheWrap) {
  // 64u << 10 is 65,536 bytes, far too small for 8000 records, so the log wraps many times.
  Run(64u << 10);
  const auto records = ReadLog("Application");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().Fields.RecordNumber, 8000u);
  for (std::size_t i = 1; i < records.size(); ++i)
    ASSERT_EQ(records[i].Fields.RecordNumber, records[i - 1].Fields.RecordNumber + 1);
  // Only the wrap removed records: the ones kept fill the file.
  std::size_t used = 0;
  for (const auto& r : records) used += r.Fields.Length;
  // Less than two records' worth of space may be unused after the header, the kept records and the
  // end-of-file record.
  EXPECT_GT(used + 0x28 + 2 * records[0].Fields.Length, (64u << 10) - 0x30);
}

TEST_F(EventLogProcessTest, KilledWritersLeaveEveryCompletedRecord) {
  EventLogHandle init = 0;
  ASSERT_EQ(OpenEventLog("", "Application", &init), ERROR_SUCCESS);
  CloseEventLog(init);
  std::uint32_t confirmed = 0;
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      EventLogHandle w = 0;
      if (RegisterEventSource("", "Killed", &w)) ::_exit(2);
      // The child acknowledges each finished ReportEvent with one byte on the pipe. A byte
      // therefore proves that the record was completed.
      for (std::uint32_t i = 0;; ++i) {
        if (ReportEvent(w, 4, 0, i, nullptr, {"k", std::string(40, 'w')})) ::_exit(3);
        if (::write(fds[1], &i, 1) != 1) ::_exit(4);
      }
    }
    ::close(fds[1]);
    // Let it write a while, then kill it wherever it is.
    char c;
    std::uint32_t acks = 0;
    // The number of acknowledgements to wait for before the kill changes from round to round, for
    // example 5 in round 0, 26 in round 3 and 7 in round 6. The delay that follows changes as
    // well.
    const std::uint32_t wanted = 5 + static_cast<std::uint32_t>(round * 7 % 40);
    while (acks < wanted && ::read(fds[0], &c, 1) == 1) ++acks;
    ::usleep(static_cast<useconds_t>(round * 37 % 300));
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &c, 1) == 1) ++acks;
    ::close(fds[0]);
    ReapChild(pid);
    // After the kill, the remaining bytes are drained, so acks counts every record this round's
    // child completed.
    confirmed += acks;

    EventLogHandle h = 0;
    ASSERT_EQ(OpenEventLog("", "Application", &h), ERROR_SUCCESS);
    std::uint32_t last = 0;
    EXPECT_TRUE(ScanWhole(h, &last));
    // Every acknowledged record is there; at most the one in progress more.
    EXPECT_GE(last, confirmed);
    // Each killed round may leave one record it finished writing but never acknowledged. Across
    // rounds 0 to round, that allows at most round + 1 records beyond the confirmed count.
    EXPECT_LE(last, confirmed + round + 1);
    CloseEventLog(h);
    const std::string f = ReadFileBytes(LogPath("Application"));
    // Opening the log after a kill leaves the file without the dirty flag.
    EXPECT_EQ(Get32(f, 36) & kEvtFlagDirty, 0u);
  }
  // Every round waits for at least 5 acknowledgements before the kill.
  EXPECT_GT(EvtExport(LogPath("Application")).size(), 100u);
}

}  // namespace
}  // namespace vozez::platform
