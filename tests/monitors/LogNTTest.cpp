/*
 * Tests TQZNTEventLog, a component that reads and writes event log records, against the platform
 * layer's registry and event logs, which SetUp points at a fresh directory per test so each test
 * starts with empty logs. Message files are built once per suite with BuildMessageDll and tied to
 * sources through AddEventSource or registry values written directly. Each test writes records
 * with Report or the platform calls, then opens the component, reads by position and checks the
 * record fields and the formatted message text. Further cases cover what Close and the setters do
 * to the held record, and how WriteToEventLog cuts long strings.
 */
#include "monitors/LogNT.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include "../platform/MessageDll.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "platform/WinError.h"

namespace vozez {
namespace {

namespace fs = std::filesystem;
namespace pf = platform;

/// A registry store and event logs of its own for each test, and message
/// files built once for all of them.
class LogNTTest : public ::testing::Test {
 protected:
  // The message files hold fixed IDs: "first" only 100, "second" 200 to 203 and 0x102. Message
  // 0x102 is built with Severity=Error, so the full ID a record must carry to match it is
  // 0xC0000102, as the message text test uses it.
  static void SetUpTestSuite() {
    dlls_ = fs::temp_directory_path() / ("vozez-lognt-" + std::to_string(::getpid()));
    fs::create_directories(dlls_);
    first_ = testing::BuildMessageDll(dlls_.string(), "first", {{100, "English", "First file only."}});
    second_ = testing::BuildMessageDll(dlls_.string(), "second",
                                       {{200, "English", "Second file: %1 then %2."},
                                        {201, "English", "No inserts here."},
                                        {202, "English", "Inserts %1, %2 and %3!d!."},
                                        {203, "English", "Kept whole%0"},
                                        {0x102, "English", "High bits %1.", "Severity=Error\n"}});
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dlls_, ec);
  }
  void SetUp() override {
    ASSERT_FALSE(first_.empty());
    ASSERT_FALSE(second_.empty());
    // VOZEZ_REGISTRY_DIR, when set and not empty, chooses where the per-test store lives;
    // otherwise it goes under the system temporary directory.
    const char* base = std::getenv("VOZEZ_REGISTRY_DIR");
    fs::path dir = base && *base ? base : fs::temp_directory_path();
    fs::create_directories(dir);
    std::string tmpl = (dir / "lognt-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Every registry key and event log this test touches lives under root_, which TearDown removes
    // whole.
    pf::SetRegistryRoot(root_ + "/registry");
  }
  void TearDown() override {
    pf::SetRegistryRoot("");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  /// Writes one record under `source` into the log that source belongs to.
  static void Report(const std::string& source, std::uint32_t id, std::vector<std::string> strings,
                     std::uint32_t time = 0, std::vector<std::uint8_t> sid = {}) {
    // Each record is written as a warning. With the defaults, time 0 and an empty SID, the record
    // has no SID, which a reader sees as a null EventSID.
    pf::EventLogHandle h = 0;
    ASSERT_EQ(pf::RegisterEventSource("", source, &h), pf::ERROR_SUCCESS);
    pf::EventEntry e;
    e.EventID = id;
    e.EventType = pf::EVENTLOG_WARNING_TYPE;
    e.Strings = std::move(strings);
    e.TimeGenerated = time;
    e.UserSid = std::move(sid);
    ASSERT_EQ(pf::ReportEventEntry(h, e), pf::ERROR_SUCCESS);
    pf::DeregisterEventSource(h);
  }

  // Returns the code of an EOSError thrown by `f`, or 0 when `f` returns normally; any other
  // exception passes through to the test.
  static std::uint32_t ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EOSError& e) {
      return static_cast<std::uint32_t>(e.ErrorCode());
    }
    return 0;
  }

  static inline fs::path dlls_;
  static inline std::string first_, second_;
  std::string root_;
};

TEST_F(LogNTTest, DefaultsAndPublishedPropertiesAfterTheBase) {
  TQZNTEventLog log(nullptr);
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.Log(), "Application");
  EXPECT_EQ(log.Source(), "");
  EXPECT_EQ(log.Server(), "");
  EXPECT_EQ(log.EventCount(), 0u);
  std::vector<std::string> names;
  // Properties lists the base class's properties first, so the component's own three are the last
  // three, in declaration order.
  for (const TPropInfo* p : TQZNTEventLog::StaticClass().Properties()) names.push_back(p->Name);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"Server", "Source", "Log"}));
  const TPropInfo* logProp = TQZNTEventLog::StaticClass().FindProperty("Log");
  // A string default of "Application" means the Log property is left out when stored with that
  // value.
  ASSERT_TRUE(logProp && logProp->StrDefault);
  EXPECT_EQ(*logProp->StrDefault, "Application");
}

TEST_F(LogNTTest, ReadsRecordsByPositionAndOnlyOncePerPosition) {
  // Any fixed byte run works here; the test only checks that the same bytes come back.
  const std::vector<std::uint8_t> sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // 86400 seconds is one day after the epoch. With the epoch at day 25569 in the date value that
  // EventTime returns, this gives 25570.
  Report("Reader", 200, {"alpha", "beta"}, 86400, sid);
  Report("Reader", 201, {});
  TQZNTEventLog log(nullptr);
  log.Open();
  EXPECT_EQ(log.EventCount(), 2u);
  // Nothing is held right after opening.
  EXPECT_EQ(log.EventSource(), "");
  EXPECT_EQ(log.EventID(), 0u);
  EXPECT_EQ(log.EventSID(), nullptr);
  EXPECT_EQ(log.EventTime(), 0.0);
  EXPECT_EQ(log.EventString(0), "");

  // Positions count from the oldest record in the log, which is position 0.
  log.ReadEvent(0);
  EXPECT_EQ(log.EventSource(), "Reader");
  EXPECT_FALSE(log.EventComputer().empty());
  EXPECT_EQ(log.EventID(), 200u);
  EXPECT_EQ(log.EventType(), pf::EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(log.EventStringCount(), 2u);
  EXPECT_EQ(log.EventString(0), "alpha");
  EXPECT_EQ(log.EventString(1), "beta");
  EXPECT_EQ(log.EventString(2), "");  // index at the string count
  EXPECT_EQ(log.EventTime(), 25570.0);  // 2 January 1970, 00:00 UTC
  ASSERT_NE(log.EventSID(), nullptr);
  EXPECT_EQ(std::memcmp(log.EventSID(), sid.data(), sid.size()), 0);

  // A second read of the same position reads nothing: the log is emptied
  // and refilled behind the component's back, and it still shows the old
  // record.
  pf::EventLogHandle h = 0;
  // The component keeps the position it read last and skips a read of that same position. That is
  // why the old record is still held here even though the log now holds other records.
  ASSERT_EQ(pf::OpenEventLog("", "Application", &h), pf::ERROR_SUCCESS);
  ASSERT_EQ(pf::ClearEventLog(h, ""), pf::ERROR_SUCCESS);
  pf::CloseEventLog(h);
  Report("Other", 999, {"new"});
  Report("Other", 998, {"newer"});
  log.ReadEvent(0);
  EXPECT_EQ(log.EventID(), 200u);
  EXPECT_EQ(log.EventSource(), "Reader");

  // Reading another position and then 0 again does go to the log. The refilled log holds 999 at
  // position 0 and 998 at position 1.
  log.ReadEvent(1);
  EXPECT_EQ(log.EventID(), 998u);
  log.ReadEvent(0);
  EXPECT_EQ(log.EventID(), 999u);
  EXPECT_EQ(log.EventSID(), nullptr);  // no SID: length 0
  // A position past the newest raises and keeps the current record.
  EXPECT_EQ(ErrorOf([&] { log.ReadEvent(5); }), pf::ERROR_HANDLE_EOF);
  EXPECT_EQ(log.EventID(), 999u);
  // 0xFFFFFFFE is a position like any other, not the "nothing read" mark.
  log.Close();
  // Reopening forgets the last position read. A read of 0xFFFFFFFE is then really attempted, which
  // the EOF error shows.
  log.Open();
  EXPECT_EQ(ErrorOf([&] { log.ReadEvent(0xFFFFFFFEu); }), pf::ERROR_HANDLE_EOF);
}

TEST_F(LogNTTest, ClosedComponentHoldsNothingAndReadsRaise) {
  Report("Reader", 201, {"x"});
  TQZNTEventLog log(nullptr);
  // Before Open there is no log handle, so every read raises ERROR_INVALID_HANDLE.
  EXPECT_EQ(ErrorOf([&] { log.ReadEvent(0); }), pf::ERROR_INVALID_HANDLE);
  log.Open();
  log.ReadEvent(0);
  EXPECT_EQ(log.EventID(), 201u);
  log.Close();
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.EventCount(), 0u);
  EXPECT_EQ(log.EventID(), 0u);
  EXPECT_EQ(log.EventSource(), "");
  EXPECT_EQ(log.EventStringCount(), 0u);
  EXPECT_EQ(log.EventMessageText(), "");
  // The position read before closing is not "already read".
  EXPECT_EQ(ErrorOf([&] { log.ReadEvent(0); }), pf::ERROR_INVALID_HANDLE);
}

TEST_F(LogNTTest, RemoteServersFailToOpenAndSettersReopen) {
  Report("Reader", 201, {});
  TQZNTEventLog log(nullptr);
  // In C++ this literal is the two-backslash name \\elsewhere, a remote server, which cannot be
  // opened.
  log.SetServer("\\\\elsewhere");
  EXPECT_EQ(ErrorOf([&] { log.Open(); }), pf::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(log.Active());
  log.SetServer("");
  log.Open();
  log.ReadEvent(0);
  EXPECT_EQ(log.EventID(), 201u);
  // Each setter with a new value closes and reopens: the record is gone.
  for (const char* prop : {"Source", "Log", "Server"}) {
    SCOPED_TRACE(prop);
    log.ReadEvent(0);
    ASSERT_EQ(log.EventID(), 201u);
    const std::string p(prop);
    if (p == "Source") log.SetSource("Application");
    if (p == "Log") log.SetLog("Elsewhere");
    if (p == "Server") log.SetServer(".");
    EXPECT_TRUE(log.Active());
    EXPECT_EQ(log.EventID(), 0u);
  }
  // The same value changes nothing.
  log.ReadEvent(0);
  // The same Log value again neither closes nor reopens, so record 201 is still held.
  log.SetLog("Elsewhere");
  EXPECT_EQ(log.EventID(), 201u);
  // A remote server set while active raises, leaves the component closed and still stores the new
  // name.
  EXPECT_EQ(ErrorOf([&] { log.SetServer("far"); }), pf::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.Server(), "far");
}

TEST_F(LogNTTest, DesignTimeNeverOpensTheLog) {
  Report("Reader", 201, {});
  // While designing, SetActive(true) only stores the flag. The remote Server set before it would
  // make an open fail, so the lack of an error shows nothing was opened.
  std::unique_ptr<TQZNTEventLog> log(TComponent::CreateDesigning<TQZNTEventLog>(nullptr));
  log->SetServer("far");  // would fail if it opened
  log->SetActive(true);
  EXPECT_TRUE(log->Active());
  EXPECT_EQ(log->EventCount(), 0u);
  EXPECT_EQ(ErrorOf([&] { log->ReadEvent(0); }), pf::ERROR_INVALID_HANDLE);
}

TEST_F(LogNTTest, MessageTextComesFromTheFirstListedFileThatHasTheId) {
  ::setenv("VOZEZ_LOGNT_DLLS", dlls_.c_str(), 1);
  // The 300 extra slashes still name the same directory on POSIX, so the file exists, but the name
  // is longer than 260 characters.
  const std::string longDir = dlls_.string() + std::string(300, '/');  // a path over 260 characters
  struct Case {
    const char* what;
    std::string files;
    std::uint32_t id;
    std::vector<std::string> strings;
    std::string expected;
  };
  // Message file lists are split at ';', and the first listed file that holds the ID supplies the
  // text. Missing, empty, overlong or non-program entries are skipped. Inserts with no matching
  // string stay as written, a %n!d! insert takes the string as text, and an ID found in no file
  // gives an empty text.
  const std::vector<Case> cases = {
      {"only the second file holds the ID", first_ + ";" + second_, 200, {"a", "b"}, "Second file: a then b."},
      {"one file without ';'", second_, 200, {"x", "y"}, "Second file: x then y."},
      {"the first file's own ID", first_ + ";" + second_, 100, {}, "First file only."},
      {"missing and empty names fail", "/nowhere/x.dll;;" + second_, 201, {}, "No inserts here."},
      {"no description strings", second_, 201, {}, "No inserts here."},
      {"%VAR% in the name", "%VOZEZ_LOGNT_DLLS%/second.dll", 201, {}, "No inserts here."},
      {"inserts beyond the strings stay, numbers format as text", second_, 202, {"one", "2x"},
       "Inserts one, 2x and %3!d!."},
      {"numeric insert with text", second_, 202, {"a", "b", "not a number"}, "Inserts a, b and not a number."},
      {"a message ended by %0 keeps its last characters", second_, 203, {}, "Kept whole"},
      {"the full 32-bit ID", second_, 0xC0000102u, {"z"}, "High bits z."},
      {"an ID in no file", first_ + ";" + second_, 555, {}, ""},
      {"a name longer than 260 characters after expansion fails", longDir + "second.dll", 201, {}, ""},
      {"a long name fails, the next is tried", longDir + "second.dll;" + second_, 201, {}, "No inserts here."},
      {"a file that is not a program", root_ + "/registry;" + second_, 201, {}, "No inserts here."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own source, so its own file list applies. The record it writes is the
    // newest, at position EventCount() - 1.
    const std::string source = "Src" + std::to_string(n++);
    ASSERT_EQ(pf::AddEventSource("Application", source, c.files), pf::ERROR_SUCCESS);
    Report(source, c.id, c.strings);
    TQZNTEventLog log(nullptr);
    log.Open();
    log.ReadEvent(log.EventCount() - 1);
    EXPECT_EQ(log.EventMessageText(), c.expected);
  }
}

TEST_F(LogNTTest, LogOnlyChoosesWhereMessageFilesAreLookedUp) {
  // The record lives in the Application log; only the "Custom" log lists a
  // message file for its source.
  Report("Shared", 201, {});
  // The message file is registered only under the Custom log's key for "Shared". Message lookup
  // therefore follows the component's Log property: it gives no text under Application and the
  // file's text once Log is Custom.
  pf::HKEY key = 0;
  ASSERT_EQ(pf::RegCreateKeyEx(pf::HKEY_LOCAL_MACHINE, std::string(pf::kEventLogKey) + "\\Custom\\Shared",
                               pf::KEY_ALL_ACCESS, &key),
            0);
  ASSERT_EQ(pf::RegSetValueEx(key, "EventMessageFile", pf::RegValue::String(second_, pf::REG_EXPAND_SZ)), 0);
  pf::RegCloseKey(key);
  TQZNTEventLog log(nullptr);
  log.Open();
  log.ReadEvent(0);
  EXPECT_EQ(log.EventMessageText(), "");
  log.SetLog("Custom");
  EXPECT_EQ(log.EventCount(), 1u);
  log.ReadEvent(0);
  EXPECT_EQ(log.EventSource(), "Shared");
  EXPECT_EQ(log.EventMessageText(), "No inserts here.");
}

TEST_F(LogNTTest, WritesWhetherOpenOrNotAndCutsLongValues) {
  // The writer is never opened; WriteToEventLog works from Source and Server alone.
  ASSERT_EQ(pf::AddEventSource("Custom", "Mine", second_), pf::ERROR_SUCCESS);
  TQZNTEventLog writer(nullptr);
  writer.SetSource("Mine");
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string value;
    std::string stored;
  };
  // Values are cut to at most 511 UTF-16 units. For example, 600 'v' keep 511. 510 'v' plus a
  // surrogate pair would need 512, so the whole pair is dropped and 510 remain. 509 'v' plus the
  // pair makes exactly 511, so only the trailing "x" goes.
  const std::vector<Case> cases = {
      {"short", "short"},
      {std::string(600, 'v'), std::string(511, 'v')},
      {std::string(510, 'v') + smile, std::string(510, 'v')},  // the pair would need units 511 and 512
      {std::string(509, 'v') + smile + "x", std::string(509, 'v') + smile},
  };
  // Category 0x12345 does not fit the 16-bit category field, and ID 200 selects the two-insert
  // message of the second file.
  for (const Case& c : cases) writer.WriteToEventLog(c.value, pf::EVENTLOG_ERROR_TYPE, 0x12345, 200);
  writer.SetServer("elsewhere");
  // The count check below, equal to the number of cases, shows that this write added no record.
  writer.WriteToEventLog("lost", pf::EVENTLOG_ERROR_TYPE, 0, 200);  // silently nothing

  TQZNTEventLog reader(nullptr);
  reader.SetSource("Custom");
  reader.SetLog("Custom");
  reader.Open();
  ASSERT_EQ(reader.EventCount(), cases.size());
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    reader.ReadEvent(i);
    EXPECT_EQ(reader.EventSource(), "Mine");
    EXPECT_EQ(reader.EventType(), pf::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(reader.EventStringCount(), 1u);
    EXPECT_EQ(reader.EventString(0), cases[i].stored);
    EXPECT_LE(pf::Utf16Length(reader.EventString(0)), 511u);
    // Only one string: the second insert stays as written.
    EXPECT_EQ(reader.EventMessageText(), "Second file: " + cases[i].stored + " then %2.");
  }
  pf::EventLogHandle h = 0;
  ASSERT_EQ(pf::OpenEventLog("", "Custom", &h), pf::ERROR_SUCCESS);
  std::vector<std::uint8_t> buf(4096);
  std::uint32_t read = 0, needed = 0;
  // The raw record is read with the platform call so its stored category field can be checked
  // directly.
  ASSERT_EQ(pf::ReadEventLog(h, pf::EVENTLOG_SEEK_READ | pf::EVENTLOG_FORWARDS_READ, 1, buf.data(), 4096, &read,
                             &needed),
            pf::ERROR_SUCCESS);
  pf::EventRecordFields f;
  ASSERT_TRUE(pf::ReadEventRecordFields(buf.data(), read, &f));
  EXPECT_EQ(f.EventCategory, 0x2345u);  // the low 16 bits
  pf::CloseEventLog(h);
}

TEST_F(LogNTTest, PositionsFollowTheOldestRecordAcrossTheWrap) {
  // A 4096-byte log holds far fewer than 100 records, so the oldest are overwritten. Position 0
  // follows the oldest survivor: with 30 records left, it holds ID 71.
  pf::EventLogSettings s;
  s.MaxSize = 4096;
  ASSERT_EQ(pf::SetEventLogSettings("Application", s), pf::ERROR_SUCCESS);
  for (std::uint32_t i = 1; i <= 100; ++i) Report("Wrap", i, {"w"});
  TQZNTEventLog log(nullptr);
  log.Open();
  const std::uint32_t count = log.EventCount();
  ASSERT_GT(count, 5u);
  ASSERT_LT(count, 100u);
  log.ReadEvent(0);
  EXPECT_EQ(log.EventID(), 100u - count + 1);
  log.ReadEvent(count - 1);
  EXPECT_EQ(log.EventID(), 100u);
  EXPECT_EQ(ErrorOf([&] { log.ReadEvent(count); }), pf::ERROR_HANDLE_EOF);
}

TEST_F(LogNTTest, HostileRecordsNeverMakeAccessorsReadOutside) {
  // A log file written by hand whose record claims strings, a SID and
  // names beyond its end.
  pf::EventLogHandle h = 0;
  ASSERT_EQ(pf::OpenEventLog("", "Application", &h), pf::ERROR_SUCCESS);
  pf::CloseEventLog(h);
  pf::EventLogSettings s;
  ASSERT_EQ(pf::GetEventLogSettings("Application", &s), pf::ERROR_SUCCESS);
  pf::EventEntry e;
  e.Strings = {"only"};
  std::string rec;
  ASSERT_EQ(pf::BuildEventRecord("S", "C", e, 1, 100, &rec), pf::ERROR_SUCCESS);
  // The offsets below are fields of the record built just above; only their values are changed,
  // not the record's length.
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(rec.data() + at, &v, 4); };
  rec[26] = static_cast<char>(200);                             // NumStrings 200
  put32(40, 64);                                                // UserSidLength
  put32(44, static_cast<std::uint32_t>(rec.size()) - 8);        // SID runs past the end
  std::memset(rec.data() + 0x38, 'A', rec.size() - 0x38 - 4);   // names without terminators
  // The file is a 0x30-byte header, the edited record, then a closing record. It is written over
  // the Application log's file named in its settings.
  std::string file(0x30, '\0');
  const std::uint32_t end = 0x30 + static_cast<std::uint32_t>(rec.size());
  const std::uint32_t header[12] = {0x30, 0x654C664C, 1, 1, 0x30, end, 2, 1, 0x80000, 0, 0, 0x30};
  std::memcpy(file.data(), header, sizeof header);
  file += rec;
  const std::uint32_t eof[10] = {0x28, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x30, end, 2, 1, 0x28};
  file.append(reinterpret_cast<const char*>(eof), sizeof eof);
  std::ofstream(s.File, std::ios::binary | std::ios::trunc) << file;

  TQZNTEventLog log(nullptr);
  log.Open();
  log.ReadEvent(0);
  // The claimed string count is reported as is. Strings, the SID and the names that lie past the
  // record's end come back empty, null or cut to the record's length.
  EXPECT_EQ(log.EventStringCount(), 200u);
  EXPECT_EQ(log.EventSID(), nullptr);
  EXPECT_FALSE(log.EventSource().empty());
  EXPECT_LE(log.EventSource().size(), rec.size());
  EXPECT_EQ(log.EventComputer(), "");
  EXPECT_EQ(log.EventString(199), "");
  EXPECT_EQ(log.EventMessageText(), "");
}

}  // namespace
}  // namespace vozez
