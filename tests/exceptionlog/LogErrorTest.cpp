/*
 * Tests TQZExceptionLog end to end: each test installs a headless UI backend that records what
 * would be shown, builds a log with MakeLog that writes into a fresh temporary folder using
 * FixedFacts, then raises an exception through Application()->HandleException as the message loop
 * does. The tests compare the log file, the calls recorded by Handlers and the backend's recorded
 * messages and forms. MatchesRecord turns a record template, whose marks stand for the varying
 * values, into a regex. Order matters: constructing a log takes over Application's OnException and
 * chains whatever handler was there before, so handlers are set up before the log.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "exceptionlog/LogError.h"
#include "host/Modules.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// Report facts that do not change between runs.
struct FixedFacts : TQZReportFacts {
  std::optional<String> ComputerName() const override { return "WS042"; }
  std::size_t UserNameLength() const override { return 9; }
  std::optional<String> UserName(std::size_t) const override { return "operator"; }
  platform::MemoryStatus MemoryStatus() const override {
    platform::MemoryStatus m;
    // 8 << 20 bytes give 8192 Kb and 4 << 20 give 4096 Kb; every other memory figure is left at
    // its default and appears as 0 Kb in the MEMORY element.
    m.TotalPhys = 8 << 20;
    m.AvailPhys = 4 << 20;
    m.MemoryLoad = 50;
    return m;
  }
  // Platform 2, version 10.0, build 19045, which the OS section shows as "Windows 10(build
  // 19045)".
  platform::OSVersionInfo OSVersion() const override { return {2, 10, 0, 19045, ""}; }
  // Level 6, which the CPU section shows as "Pentium Pro".
  std::uint16_t ProcessorLevel() const override { return 6; }
  std::optional<int> ProcessorSpeedMHz() const override { return 2400; }
  String ExeName() const override { return "C:\\Apps\\Orders.exe"; }
  String Title() const override { return "Orders"; }
  std::vector<String> Parameters() const override { return {}; }
  TQZActiveControlFacts ActiveControl() const override {
    return {true, "frmMain", "Orders", true, "edtCustomer"};
  }
  std::vector<TQZDisplayDeviceFacts> DisplayDevices() const override { return {{"\\\\.\\DISPLAY1", "Adapter"}}; }
};

// A missing file gives an empty string, so tests can compare contents before and after a raise.
String ReadFile(const String& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Throws `e` and routes it through the application, as the message loop
// does for an exception that escapes an event handler.
template <class E>
void RaiseUnhandled(E e, TObject* sender = nullptr) {
  try {
    // Throws a copy of the static type E, so the handler sees exactly the class the test passed.
    throw e;
  } catch (...) {
    // Called inside the catch block, while the thrown exception is still the current one, with the
    // given sender.
    Application()->HandleException(sender);
  }
}

// Matches `text` against `pattern`, in which the marks {date}, {time},
// {addr} and {msg} stand for the varying values and all else is literal.
bool MatchesRecord(const String& text, const String& pattern) {
  // {msg} is lazy, so a literal text written between two {msg} marks is still found; {time}
  // accepts anything after the seconds up to the line end; {addr} is exactly 16 upper-case hex
  // digits.
  static const std::vector<std::pair<String, String>> kMarks = {
      {"{date}", "[^\\r\\n]+"}, {"{time}", "[0-9]{1,2}:[0-9]{2}:[0-9]{2}[^\\r\\n]*"},
      {"{addr}", "[0-9A-F]{16}"}, {"{msg}", "[\\s\\S]*?"}};
  String re;
  // At each position the marks are tried first; any other character is copied, escaped if it is a
  // regex metacharacter. Example: "Phys.addr: {addr} " becomes "Phys\.addr: ([0-9A-F]{16}) ".
  for (std::size_t i = 0; i < pattern.size();) {
    bool marked = false;
    for (const auto& [mark, sub] : kMarks) {
      if (pattern.compare(i, mark.size(), mark) == 0) {
        re += "(" + sub + ")";
        i += mark.size();
        marked = true;
        break;
      }
    }
    if (marked) continue;
    const char c = pattern[i++];
    // Braces are escaped too; a brace that starts a mark never reaches here, because the marks
    // were consumed first.
    if (std::strchr("\\^$.|?*+()[]{}", c)) re += '\\';
    re += c;
  }
  // regex_match must cover the whole text, so a record with anything extra at either end does not
  // match.
  return std::regex_match(text, std::regex(re));
}

// Handlers of a test, bound as method events.
struct Handlers : TObject {
  std::vector<String> calls;
  TObject* saveSender = nullptr;
  String seen;
  String replacement;
  bool accept = true;
  bool raiseInSave = false;
  std::function<void()> inException;
  void OnException(TObject*, Exception& E) {
    calls.push_back("OnException " + E.Message());
    // Runs after the call is recorded, so tests can check ordering or raise a nested exception
    // from inside the event.
    if (inException) inException();
  }
  void OnSave(TObject* Sender, Exception&, String& LogText, bool& Accept) {
    calls.push_back("OnSaveException");
    saveSender = Sender;
    seen = LogText;
    // The log hands Accept in as true; the handler may clear it to keep the record out of the
    // file.
    EXPECT_TRUE(Accept);
    // Throws before any edit, so the record text and Accept are still as the log passed them.
    if (raiseInSave) throw EFOpenError("save handler failed");
    // An empty replacement leaves the text the log built.
    if (!replacement.empty()) LogText = replacement;
    Accept = accept;
  }
};

class ExceptionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/exlogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto backend = std::make_unique<ui::HeadlessBackend>();
    backend->SetEcho(false);
    // backend_ keeps a raw pointer while ownership moves to ui::SetCurrent; it is used only until
    // TearDown sets the backend to null.
    backend_ = backend.get();
    ui::SetCurrent(std::move(backend));
    // Clears any handler left from an earlier test before a log is built, since construction
    // chains the existing handler.
    Application()->SetOnException(nullptr);
  }
  void TearDown() override {
    Application()->SetOnException(nullptr);
    ui::SetCurrent(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // A log writing to `file` in the temporary folder, active, shown with the
  // standard message, with fixed facts.
  std::unique_ptr<TQZExceptionLog> MakeLog(const String& file = "errors.log") {
    auto log = std::make_unique<TQZExceptionLog>(nullptr);
    // facts_ is a fixture member, so it lives as long as every log built in the same test.
    log->SetReportFacts(&facts_);
    log->SetLogFile(dir_ + "/" + file);
    log->SetActive(true);
    log->SetErrorDialog(edStandard);
    return log;
  }
  // The standard exception messages shown so far, as "Class: text".
  std::vector<String> Shown() const {
    std::vector<String> shown;
    // Only records of the Exception kind (the standard message) are collected; modal forms such as
    // the error dialog are counted separately.
    for (const ui::Recorded& r : backend_->Records())
      if (r.kind == ui::Recorded::Kind::Exception) shown.push_back(r.exceptionClass + ": " + r.text);
    return shown;
  }
  void ClearShown() { backend_->ClearRecords(); }
  String dir_;
  ui::HeadlessBackend* backend_ = nullptr;
  FixedFacts facts_;
};

TEST_F(ExceptionLogTest, ConstructionInstallsAndDestructionUnassigns) {
  Handlers before;
  Application()->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&before));
  {
    auto log = MakeLog();
    // The event's data pointer is the log itself, so the constructed log is now Application's
    // handler.
    EXPECT_EQ(Application()->OnException().Data(), log.get());
    // By default the map file is the executable's name with ".map" and its base is CodeBase().
    EXPECT_EQ(log->MapFile()->MapFileName(), ChangeFileExt(Application()->ExeName(), ".map"));
    EXPECT_EQ(log->MapFile()->MapFileBase(), CodeBase());
    log->MapFile()->SetMapFileBase(0x1000);  // a later explicit base wins
    EXPECT_EQ(log->MapFile()->MapFileBase(), 0x1000u);

    // The handler found at construction runs first, then the log's event.
    Handlers own;
    // When the earlier handler runs, the log's own event must not have run yet.
    before.inException = [&] { EXPECT_TRUE(own.calls.empty()); };
    log->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&own));
    RaiseUnhandled(EConvertError("chained"));
    EXPECT_EQ(before.calls, std::vector<String>{"OnException chained"});
    EXPECT_EQ(own.calls, std::vector<String>{"OnException chained"});
    EXPECT_TRUE(FileExists(log->LogFile()));
  }
  // The saved handler is not put back.
  EXPECT_FALSE(Application()->OnException().Assigned());

  // A log created in design mode does not install itself, so the exception only gets the standard
  // message.
  std::unique_ptr<TQZExceptionLog> designed(TComponent::CreateDesigning<TQZExceptionLog>(nullptr));
  EXPECT_FALSE(Application()->OnException().Assigned());
  ClearShown();
  RaiseUnhandled(EConvertError("not logged"));
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(ExceptionLogTest, PublishedPropertiesDefaultsAndNames) {
  auto log = MakeLog();
  std::vector<String> names;
  for (const TPropInfo* p : log->ClassType()->Properties()) names.push_back(p->Name);
  const std::vector<String> own = {"ErrorDialog", "FilterStandard", "FilterClasses",   "FilterGraphics",
                                   "Formats",     "Options",        "OnException",     "OnSaveException",
                                   "StormLimit",  "StormSeconds"};
  ASSERT_GE(names.size(), own.size());
  // The last ten published properties, in exactly this order, are the log's own; any earlier ones
  // come before them.
  EXPECT_EQ(std::vector<String>(names.end() - static_cast<long>(own.size()), names.end()), own);

  TQZExceptionLog fresh(nullptr);
  EXPECT_EQ(fresh.ErrorDialog(), edExtended);
  for (const char* name : {"ErrorDialog", "FilterStandard", "FilterClasses", "FilterGraphics", "Formats",
                           "Options", "OnException", "OnSaveException", "StormLimit", "StormSeconds"}) {
    SCOPED_TRACE(name);
    // A freshly built log holds only defaults, so no property is stored.
    EXPECT_FALSE(GetPropInfo(fresh, name)->IsStored(fresh));
  }
  // By default every flag is set: bits 0 to 29 of the standard filter, 0 to 17 of the class filter
  // and both graphics flags.
  EXPECT_EQ(fresh.FilterStandard().Bits(), (1ull << 30) - 1);
  EXPECT_EQ(fresh.FilterClasses().Bits(), (1ull << 18) - 1);
  EXPECT_EQ(fresh.FilterGraphics().Bits(), 3u);
  EXPECT_EQ(fresh.Formats(), (TQZLFormats{lfDate, lfTime, lfPhysAddress, lfMessage, lfSeparator, lfApplication,
                                          lfActiveControl, lfComputerInfo}));
  EXPECT_EQ(fresh.Options(), (TQZLAOptions{laShowSendEMail, laShowSupportLink}));
  EXPECT_EQ(fresh.StormLimit(), 0);
  EXPECT_EQ(fresh.StormSeconds(), 60);

  // Ordinals and element names as the form file spells them.
  EXPECT_EQ(kQZLFormat.IndexOf("lfVideoCard"), 13);
  EXPECT_EQ(kQZLFormat.IndexOf("lfSeparator"), 5);
  EXPECT_EQ(kQZExceptionStandard.IndexOf("efWin32Error"), 29);
  EXPECT_EQ(kQZExceptionStandard.IndexOf("efAccessViolation"), 15);
  EXPECT_EQ(kQZExceptionClass.IndexOf("efThread"), 17);
  EXPECT_EQ(kQZExceptionGraphic.IndexOf("efInvalidGraphicOperation"), 1);
  EXPECT_EQ(kQZLAOption.IndexOf("laShowSourceLine"), 2);
  // Setting the property by element name moves it off its default, so it is now stored.
  SetEnumProp(fresh, "ErrorDialog", "edNone");
  EXPECT_EQ(fresh.ErrorDialog(), edNone);
  EXPECT_TRUE(GetPropInfo(fresh, "ErrorDialog")->IsStored(fresh));
}

TEST_F(ExceptionLogTest, FiltersAreTestedInTheirFixedOrder) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::function<void(TQZExceptionLog&)> configure;
    bool logged;
  };
  class EMyError : public Exception {
    using Exception::Exception;
  };
  // The filters are checked standard first, then classes, then graphics. Examples: EDivByZero
  // follows efIntError, so removing efDivByZero still logs it; EReadError follows efStreamError
  // and ignores efReadError; EOutOfResources is logged with the class filter empty, because the
  // standard efOutOfMemory decides it; classes no filter covers are always logged.
  const Case cases[] = {
      {"plain Exception, every filter empty", [] { RaiseUnhandled(Exception("x")); },
       [](TQZExceptionLog& l) {
         l.SetFilterStandard({});
         l.SetFilterClasses({});
         l.SetFilterGraphics({});
       },
       true},
      {"own class, every filter empty", [] { RaiseUnhandled(EMyError("x")); },
       [](TQZExceptionLog& l) { l.SetFilterStandard({}); }, true},
      {"EDivByZero decided by efIntError", [] { RaiseUnhandled(EDivByZero("x")); },
       [](TQZExceptionLog& l) { l.SetFilterStandard(l.FilterStandard().Exclude(efDivByZero)); }, true},
      {"EDivByZero without efIntError", [] { RaiseUnhandled(EDivByZero("x")); },
       [](TQZExceptionLog& l) { l.SetFilterStandard(l.FilterStandard().Exclude(efIntError)); }, false},
      {"EAccessViolation without its value", [] { RaiseUnhandled(EAccessViolation("x")); },
       [](TQZExceptionLog& l) { l.SetFilterStandard(l.FilterStandard().Exclude(efAccessViolation)); }, false},
      {"EOutOfResources decided by efOutOfMemory", [] { RaiseUnhandled(EOutOfResources("x")); },
       [](TQZExceptionLog& l) { l.SetFilterClasses({}); }, true},
      {"EReadError decided by efStreamError", [] { RaiseUnhandled(EReadError("x")); },
       [](TQZExceptionLog& l) { l.SetFilterClasses(l.FilterClasses().Exclude(efStreamError)); }, false},
      {"EReadError with efReadError removed", [] { RaiseUnhandled(EReadError("x")); },
       [](TQZExceptionLog& l) { l.SetFilterClasses(l.FilterClasses().Exclude(efReadError)); }, true},
      {"EOSError without efWin32Error", [] { RaiseUnhandled(EOSError("x", 5)); },
       [](TQZExceptionLog& l) { l.SetFilterStandard(l.FilterStandard().Exclude(efWin32Error)); }, false},
      {"EInvalidGraphicOperation", [] { RaiseUnhandled(EInvalidGraphicOperation("x")); },
       [](TQZExceptionLog& l) { l.SetFilterGraphics({efInvalidGraphic}); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs with edNone and with edExtended to show that filtering changes what is
    // displayed.
    for (TQZLErrorDialog display : {edNone, edExtended}) {
      ClearShown();
      // Every run writes its own file, so FileExists reflects that run only.
      auto log = MakeLog("filter" + std::to_string(n++) + ".log");
      log->SetErrorDialog(display);
      int events = 0;
      struct Counter : TObject {
        int* n;
        void On(TObject*, Exception&) { ++*n; }
      } counter;
      counter.n = &events;
      log->SetOnException(TExceptionEvent::Bind<&Counter::On>(&counter));
      c.configure(*log);
      c.raise();
      // The log's OnException fires exactly once whether or not the exception is filtered out.
      EXPECT_EQ(events, 1);
      EXPECT_EQ(FileExists(log->LogFile()), c.logged);
      // Not logged: the standard message, even for edNone and edExtended;
      // logged with edExtended: the error dialog instead.
      EXPECT_EQ(Shown().size(), c.logged ? 0u : 1u);
      EXPECT_EQ(backend_->Texts(ui::Recorded::Kind::ModalForm).size(), c.logged && display == edExtended ? 1u : 0u);
    }
  }
}

TEST_F(ExceptionLogTest, DefaultRecordInTextForm) {
  auto log = MakeLog();
  RaiseUnhandled(EConvertError("bad value"));
  const String record = ReadFile(log->LogFile());
  const String pattern =
      "\r\n{date} "
      "\r\n{time} "
      "\r\nPhys.addr: {addr} "
      "\r\nMessage: {msg}bad value{msg} "
      "\r\n======\r\nEXE file name: C:\\Apps\\Orders.exe\r\nApplication Title:Orders "
      "\r\n======\r\nActive Form: frmMain, Orders\r\nActive Control: edtCustomer "
      "\r\n======\r\nComputer: WS042\r\nUser Name: operator "
      "\r\n======\r\n"
      "\r\n";
  EXPECT_TRUE(MatchesRecord(record, pattern)) << record;
  // The date alone: the time of day is not shown.
  std::smatch m;
  // The first line of the record is the date; it must equal the "c" format of Date(), which has no
  // time part.
  ASSERT_TRUE(std::regex_search(record, m, std::regex("^\r\n([^\r\n]*) \r\n")));
  EXPECT_EQ(m[1].str(), FormatDateTime("c", Date()));
  // A second record follows after two empty lines.
  RaiseUnhandled(EConvertError("again"));
  // The first record ends in "======\r\n\r\n" and the next begins with "\r\n", giving this joined
  // sequence.
  EXPECT_NE(ReadFile(log->LogFile()).find("\r\n======\r\n\r\n\r\n"), String::npos);
}

TEST_F(ExceptionLogTest, DefaultRecordInXMLForm) {
  auto log = MakeLog();
  log->SetFormatting(qzlfXML);
  RaiseUnhandled(EConvertError("bad value"));
  const String file = ReadFile(log->LogFile());
  const String pattern =
      "  <ERROR>"
      "\r\n    <DATE>{date}</DATE>"
      "\r\n    <TIME>{time}</TIME>"
      "\r\n    <ADDRESS>Phys.addr: {addr}</ADDRESS>"
      "\r\n    <MESSAGE>Message: {msg}bad value{msg}</MESSAGE>"
      "\r\n    <APPLICATION>EXE file name: C:\\Apps\\Orders.exe\r\nApplication Title:Orders</APPLICATION>"
      "\r\n    <CONTROL>Active Form: frmMain, Orders\r\nActive Control: edtCustomer</CONTROL>"
      "\r\n    <MACHINE>Computer: WS042\r\nUser Name: operator</MACHINE>"
      "\r\n  </ERROR>\r\n</DATA>";
  // The file starts with XML text before the first record; matching runs from the first ERROR
  // element through the closing DATA tag, so nothing may follow the record.
  const std::size_t start = file.find("  <ERROR>");
  ASSERT_NE(start, String::npos) << file;
  EXPECT_TRUE(MatchesRecord(file.substr(start), pattern)) << file;
}

TEST_F(ExceptionLogTest, FormatsEdgeCasesInBothForms) {
  // Every format from the first through lfVideoCard.
  const TQZLFormats all = TQZLFormats::Range(lfVideoCard);
  struct Case {
    TQZLFormats formats;
    TQZLogFormatting form;
    String pattern;  // "" for no record at all
  } cases[] = {
      {{}, qzlfText, "\r\n"},
      {{lfSeparator}, qzlfText, "\r\n======\r\n\r\n"},
      {{lfSeparator}, qzlfXML, ""},
      {{}, qzlfXML, ""},
      {{lfExceptionClassName}, qzlfText, "\r\nClassname: EConvertError \r\n"},
      {{lfExceptionClassName, lfOSInfo}, qzlfXML,
       "  <ERROR>\r\n    <CLASSNAME>Classname: EConvertError</CLASSNAME>"
       "\r\n    <OS>Windows 10(build 19045)</OS>\r\n  </ERROR>\r\n</DATA>"},
      {{lfCPUInfo, lfVideoCard, lfSourceLine}, qzlfText,
       // The map was looked up and names nothing: the source item is a line break.
       "\r\n\r\n \r\n======\r\nPentium Pro \r\n======\r\nDevice: \\\\.\\DISPLAY1  Name: Adapter \r\n"},
      {all - TQZLFormats{lfDate, lfTime, lfPhysAddress, lfMessage}, qzlfXML,
       "  <ERROR>\r\n    <CLASSNAME>Classname: EConvertError</CLASSNAME>"
       "\r\n    <LINE>\r\n</LINE>"
       "\r\n    <APPLICATION>EXE file name: C:\\Apps\\Orders.exe\r\nApplication Title:Orders</APPLICATION>"
       "\r\n    <CONTROL>Active Form: frmMain, Orders\r\nActive Control: edtCustomer</CONTROL>"
       "\r\n    <MACHINE>Computer: WS042\r\nUser Name: operator</MACHINE>"
       "\r\n    <OS>Windows 10(build 19045)</OS>"
       "\r\n    <CPU>Pentium Pro</CPU>"
       "\r\n    <MEMORY>Total pagefile: 0 Kb\r\nAvailable pagefile: 0 Kb\r\nTotal virtual memory: 0 Kb\r\n"
       "Available virtual memory: 0 Kb\r\nTotal memory: 8192 Kb\r\nAvailable memory: 4096 Kb\r\n"
       "Memory in use: 50%</MEMORY>"
       "\r\n    <VIDEO>Device: \\\\.\\DISPLAY1  Name: Adapter</VIDEO>\r\n  </ERROR>\r\n</DATA>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto log = MakeLog("formats" + std::to_string(n++) + ".log");
    log->SetFormatting(c.form);
    log->SetFormats(c.formats);
    RaiseUnhandled(EConvertError("x"));
    if (c.pattern.empty()) {
      EXPECT_FALSE(FileExists(log->LogFile()));
      continue;
    }
    String file = ReadFile(log->LogFile());
    // Drops the XML text before the first record.
    if (c.form == qzlfXML) file = file.substr(file.find("  <ERROR>"));
    EXPECT_EQ(file, c.pattern);
  }
}

TEST_F(ExceptionLogTest, OnSaveExceptionEditsAndVetoes) {
  for (TQZLogFormatting form : {qzlfText, qzlfXML}) {
    SCOPED_TRACE(form);
    auto log = MakeLog(form == qzlfText ? "save.log" : "save.xml");
    log->SetFormatting(form);
    log->SetFormats({lfExceptionClassName});
    Handlers h;
    log->SetOnSaveException(TQZLSaveExceptionEvent::Bind<&Handlers::OnSave>(&h));
    TComponent sender(nullptr);
    // The sender given to HandleException reaches the save event unchanged.
    RaiseUnhandled(EConvertError("x"), &sender);
    EXPECT_EQ(h.saveSender, &sender);
    // The event sees the record body: in the text form the whole record, in XML only the item
    // elements, without the ERROR element around them.
    EXPECT_EQ(h.seen, form == qzlfText ? "\r\nClassname: EConvertError \r\n"
                                       : "\r\n    <CLASSNAME>Classname: EConvertError</CLASSNAME>");
    const String first = ReadFile(log->LogFile());
    EXPECT_NE(first.find(h.seen), String::npos);

    h.replacement = "edited";
    RaiseUnhandled(EConvertError("x"));
    // A changed LogText is what goes into the file.
    EXPECT_NE(ReadFile(log->LogFile()).find("edited"), String::npos);

    const String before = ReadFile(log->LogFile());
    h.replacement.clear();
    h.accept = false;
    ClearShown();
    RaiseUnhandled(EConvertError("x"));
    // With Accept cleared, the file is unchanged byte for byte.
    EXPECT_EQ(ReadFile(log->LogFile()), before);
    EXPECT_EQ(Shown().size(), 1u);  // the display does not depend on the veto
  }
}

TEST_F(ExceptionLogTest, EmptyLogFileInactiveAndEdNone) {
  Handlers h;
  {
    auto log = MakeLog();
    log->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&h));
    log->SetOnSaveException(TQZLSaveExceptionEvent::Bind<&Handlers::OnSave>(&h));
    // With no file name, the save event is not called and no file is made, but laShowSourceLine
    // still makes the log look up the source.
    log->SetLogFile("");
    log->SetOptions({laShowSourceLine});
    RaiseUnhandled(EConvertError("no file"));
    EXPECT_EQ(h.calls, std::vector<String>{"OnException no file"});  // no OnSaveException
    EXPECT_TRUE(log->MapFile()->ExceptionAnalyzed());              // the source was looked up
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
  h.calls.clear();
  ClearShown();
  {
    auto log = MakeLog();
    log->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&h));
    // Inactive: the log's event still fires and the standard message is shown, but nothing is
    // written and the source is not looked up.
    log->SetActive(false);
    log->SetErrorDialog(edNone);
    RaiseUnhandled(EConvertError("inactive"));
    EXPECT_EQ(h.calls, std::vector<String>{"OnException inactive"});
    EXPECT_EQ(Shown().size(), 1u);  // standard message whatever ErrorDialog says
    EXPECT_FALSE(FileExists(log->LogFile()));
    EXPECT_FALSE(log->MapFile()->ExceptionAnalyzed());

    // Active again, with edNone: the record is written and nothing is shown.
    log->SetActive(true);
    ClearShown();
    RaiseUnhandled(EConvertError("silent"));
    EXPECT_TRUE(FileExists(log->LogFile()));
    EXPECT_TRUE(Shown().empty());
  }
}

TEST_F(ExceptionLogTest, TwoLogsChainAndDestructionUnassigns) {
  // The second log is built while the first is Application's handler, so it chains the first.
  auto first = MakeLog("first.log");
  Handlers h1, h2;
  first->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&h1));
  auto second = MakeLog("second.log");
  second->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&h2));
  std::vector<String> order;
  h1.inException = [&] { order.push_back("first, file " + std::to_string(FileExists(first->LogFile()))); };
  h2.inException = [&] { order.push_back("second, first's file " + std::to_string(FileExists(first->LogFile()))); };
  RaiseUnhandled(EConvertError("both"));
  // The earlier log runs completely before the later one's own event.
  EXPECT_EQ(order, (std::vector<String>{"first, file 0", "second, first's file 1"}));
  EXPECT_TRUE(FileExists(second->LogFile()));
  // One standard message from each log, since MakeLog sets edStandard.
  EXPECT_EQ(Shown().size(), 2u);

  // The later one destroyed first: nobody receives exceptions any more.
  second.reset();
  EXPECT_FALSE(Application()->OnException().Assigned());
  ClearShown();
  const String before = ReadFile(first->LogFile());
  RaiseUnhandled(EConvertError("orphan"));
  EXPECT_EQ(ReadFile(first->LogFile()), before);
  EXPECT_EQ(h1.calls.size(), 1u);
  // The standard message shows the class, the text and a closing period.
  EXPECT_EQ(Shown(), std::vector<String>{"EConvertError: orphan."});
}

TEST_F(ExceptionLogTest, ReentryIsShownStandardAndNotLogged) {
  auto log = MakeLog();
  log->SetFormats({lfExceptionClassName});
  Handlers h;
  log->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&h));
  h.inException = [&] {
    // Only the first call raises, so there is exactly one nested exception while the log is
    // handling the outer one.
    if (h.calls.size() == 1) RaiseUnhandled(EListError("nested"));
  };
  RaiseUnhandled(EConvertError("outer"));
  // The nested exception reached neither the event nor the log.
  EXPECT_EQ(h.calls, std::vector<String>{"OnException outer"});
  EXPECT_EQ(ReadFile(log->LogFile()), "\r\nClassname: EConvertError \r\n");
  // The nested message is shown first, since it was shown while the outer one was still being
  // handled.
  EXPECT_EQ(Shown(), (std::vector<String>{"EListError: nested.", "EConvertError: outer."}));
}

TEST_F(ExceptionLogTest, AFailureInsideTheHandlerDoesNotDisableTheLog) {
  // The folder does not exist, so creating the file fails.
  auto log = MakeLog("missing-folder/errors.log");
  log->SetFormats({lfExceptionClassName});
  Handlers h;
  log->SetOnException(TExceptionEvent::Bind<&Handlers::OnException>(&h));
  RaiseUnhandled(EConvertError("first"));
  // The write failed: that failure is shown with the standard message.
  ASSERT_EQ(Shown().size(), 1u);
  // rfind with position 0 tests for a prefix: the shown message is of class EFCreateError.
  EXPECT_EQ(Shown()[0].rfind("EFCreateError: ", 0), 0u) << Shown()[0];

  log->SetLogFile(dir_ + "/errors.log");
  ClearShown();
  RaiseUnhandled(EConvertError("second"));
  // The event ran for both exceptions: the failed write did not switch the log off.
  EXPECT_EQ(h.calls, (std::vector<String>{"OnException first", "OnException second"}));
  EXPECT_EQ(ReadFile(log->LogFile()), "\r\nClassname: EConvertError \r\n");
  EXPECT_EQ(Shown(), std::vector<String>{"EConvertError: second."});

  // The same for a failing OnSaveException.
  log->SetOnSaveException(TQZLSaveExceptionEvent::Bind<&Handlers::OnSave>(&h));
  h.raiseInSave = true;
  ClearShown();
  RaiseUnhandled(EConvertError("third"));
  // The exception from the save event is shown in place of the original one.
  EXPECT_EQ(Shown(), std::vector<String>{"EFOpenError: save handler failed."});
  h.raiseInSave = false;
  ClearShown();
  RaiseUnhandled(EConvertError("fourth"));
  // The save event is called again after it failed once.
  EXPECT_EQ(h.calls.back(), "OnSaveException");
  EXPECT_EQ(Shown(), std::vector<String>{"EConvertError: fourth."});
}

TEST_F(ExceptionLogTest, MessageAndAddressItems) {
  auto log = MakeLog();
  log->SetFormats({lfPhysAddress, lfMessage});
  // A 3000-character message, longer than the text buffer.
  RaiseUnhandled(EConvertError(String(3000, 'x')));
  const String record = ReadFile(log->LogFile());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(record, m, std::regex("^\r\nPhys\\.addr: ([0-9A-F]{16}) \r\nMessage: ")));
  // A real address is given, not sixteen zeros.
  EXPECT_NE(m[1].str(), "0000000000000000");
  // The error text is cut to its buffer: at most 2047 characters.
  const std::size_t textStart = record.find("Message: ") + 9;
  // The message item ends at the last " \r\n" of the record, so the text lies between "Message: "
  // and it.
  const std::size_t textEnd = record.rfind(" \r\n");
  EXPECT_LE(textEnd - textStart, 2047u);
  // Part of the message still appears in the record.
  EXPECT_NE(record.find("xxxx"), String::npos);
}

}  // namespace
}  // namespace vozez
