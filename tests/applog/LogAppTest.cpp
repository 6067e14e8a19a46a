// The application event log: chaining of the twelve host events, the help
// result, putting handlers back, design state, form files, several
// components, and the window hook (settings changes, end of session in
// child processes).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "applog/LogApp.h"
#include "host/Streaming.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// A handler owner: each handler appends "<tag>:<what it saw>" to a shared
// log and changes every var argument, so that the next handler's entry
// shows whether it got the changed value.
class TRecorder : public TComponent {
  VOZEZ_CLASS(TRecorder, TComponent)
 public:
  explicit TRecorder(TComponent* owner = nullptr) : TComponent(owner) {}

  // Points at the recorder's own vector by default. The fixture points both of its recorders at
  // one shared log, so their entries interleave in call order.
  std::vector<String>* out = &own;
  std::vector<String> own;
  String tag = "rec";
  bool helpResult = false;
  bool raise = false;         // Settings raises
  bool failHandlers = false;  // Notify, OnException and Help raise

  void Note(const String& s) { out->push_back(tag + ":" + s); }
  void Fail() {
    if (failHandlers) throw EInvalidOperation(tag + " failed");
  }

  void Notify(TObject* Sender) {
    Note(Sender ? Sender->ClassName() : "nil");
    Fail();
  }
  void OnException(TObject* Sender, Exception& E) {
    Note(E.Message() + (Sender ? "@" + Sender->ClassName() : ""));
    Fail();
  }
  // Flips Done, so the next handler's entry shows whether it got the changed value. Host sees
  // "done" and sets false; own then sees "more".
  void Idle(TObject*, bool& Done) {
    Note(Done ? "done" : "more");
    Done = !Done;
  }
  // Flips CallHelp and returns helpResult; the help-result test sets helpResult per row.
  bool Help(std::uint16_t Command, std::intptr_t Data, bool& CallHelp) {
    Note(std::to_string(Command) + "/" + std::to_string(Data) + (CallHelp ? "/call" : "/nocall"));
    CallHelp = !CallHelp;
    Fail();
    return helpResult;
  }
  // Bumps wParam and flips Handled, so a second handler logs "6/handled" after the first logged
  // "5/open".
  void Message(TMsg& Msg, bool& Handled) {
    Note(std::to_string(Msg.wParam) + (Handled ? "/handled" : "/open"));
    ++Msg.wParam;
    Handled = !Handled;
  }
  // Changes all three var arguments, so the final hint text records which handlers ran and in what
  // order.
  void ShowHint(String& HintStr, bool& CanShow, THintInfo& HintInfo) {
    Note(HintStr + (CanShow ? "/show" : "/hide") + "/" + std::to_string(HintInfo.HintMaxWidth));
    HintStr += "+" + tag;
    CanShow = !CanShow;
    ++HintInfo.HintMaxWidth;
  }
  void Settings(TObject* Sender) {
    Note(String("settings@") + (Sender ? Sender->ClassName() : "nil"));
    if (raise) throw EConvertError("settings failed");
  }
};

// Publishes Notify, Settings and Idle by name. The form file's "OnActivate = Notify", "OnIdle =
// Idle" and "OnSettingsChanged = Settings" resolve against this list.
const TClassInfo& TRecorder::StaticClass() {
  using P = TProp<TRecorder>;
  static const TClassInfo info("TRecorder", &TComponent::StaticClass(), Constructor<TRecorder>(), nullptr, {},
                               {P::Method<TNotifyEvent, &TRecorder::Notify>("Notify"),
                                P::Method<TNotifyEvent, &TRecorder::Settings>("Settings"),
                                P::Method<TIdleEvent, &TRecorder::Idle>("Idle")});
  return info;
}

// One of the twelve events: how to put a recorder's handler into the host
// object and into the component, how the host raises it, and what the
// handlers and the var arguments show after a raise.
struct EventCase {
  const char* name;
  std::function<void(TRecorder*)> setHost;  // null clears
  std::function<void(TQZAppLog&, TRecorder*)> setOwn;
  // Raises the event through the handler installed in the host object and
  // returns the var arguments (and anything shown) afterwards.
  std::function<String()> raise;
  // True when the component's own event runs before the kept host handler; only the Help case sets
  // it.
  bool ownFirst = false;
  // What the second handler sees after the first has changed the var arguments. When only one
  // handler runs, it sees firstSees.
  String firstSees, secondSees;        // log entries without the tag
  String afterOne, afterTwo, afterNone;  // raise()'s result with one, two, no handlers
};

// A null recorder gives an empty event, which is how setHost(nullptr) clears a host handler.
template <class Ev, auto M>
Ev Bound(TRecorder* r) {
  return r ? Ev::template Bind<M>(r) : Ev();
}

// Built anew on each call, so every loop over the cases gets fresh bound functions.
std::vector<EventCase> Cases() {
  using R = TRecorder;
  // Notify changes no argument, so both handlers see the sender's class name and raise returns an
  // empty string.
  auto notify = [](const char* name, void (TApplication::*set)(TNotifyEvent),
                   TNotifyEvent (TApplication::*get)() const, void (TQZAppLog::*own)(TNotifyEvent)) {
    return EventCase{name,
                     [=](R* r) { (Application()->*set)(Bound<TNotifyEvent, &R::Notify>(r)); },
                     [=](TQZAppLog& l, R* r) { (l.*own)(Bound<TNotifyEvent, &R::Notify>(r)); },
                     [=] {
                       (Application()->*get)()(Application());
                       return String();
                     },
                     false, "TApplication", "TApplication", "", "", ""};
  };
  auto screenNotify = [](const char* name, void (TScreen::*set)(TNotifyEvent),
                         TNotifyEvent (TScreen::*get)() const, void (TQZAppLog::*own)(TNotifyEvent)) {
    return EventCase{name,
                     [=](R* r) { (Screen()->*set)(Bound<TNotifyEvent, &R::Notify>(r)); },
                     [=](TQZAppLog& l, R* r) { (l.*own)(Bound<TNotifyEvent, &R::Notify>(r)); },
                     [=] {
                       (Screen()->*get)()(Screen());
                       return String();
                     },
                     false, "TScreen", "TScreen", "", "", ""};
  };
  return {
      notify("Activate", &TApplication::SetOnActivate, &TApplication::OnActivate, &TQZAppLog::SetOnActivate),
      notify("Deactivate", &TApplication::SetOnDeactivate, &TApplication::OnDeactivate,
             &TQZAppLog::SetOnDeactivate),
      {"Exception", [](R* r) { Application()->SetOnException(Bound<TExceptionEvent, &R::OnException>(r)); },
       [](TQZAppLog& l, R* r) { l.SetOnException(Bound<TExceptionEvent, &R::OnException>(r)); },
       [] {
         // The expected results show the message once, with a period added, in all three
         // combinations. With the component active, the standard display runs whether or not
         // handlers are assigned.
         EConvertError e("bad value");
         Application()->OnException()(Application(), e);
         String shown;
         for (const String& t : ui::Headless()->Texts(ui::Recorded::Kind::Exception)) shown += "shown:" + t;
         return shown;
       },
       false, "bad value@TApplication", "bad value@TApplication", "shown:bad value.", "shown:bad value.",
       "shown:bad value."},
      {"Idle", [](R* r) { Application()->SetOnIdle(Bound<TIdleEvent, &R::Idle>(r)); },
       [](TQZAppLog& l, R* r) { l.SetOnIdle(Bound<TIdleEvent, &R::Idle>(r)); },
       [] {
         // Starts true: one Idle handler leaves "more", two flip it back to "done", and none leave
         // it "done".
         bool done = true;
         Application()->OnIdle()(Application(), done);
         return String(done ? "done" : "more");
       },
       false, "done", "more", "more", "done", "done"},
      {"Help", [](R* r) { Application()->SetOnHelp(Bound<THelpEvent, &R::Help>(r)); },
       [](TQZAppLog& l, R* r) { l.SetOnHelp(Bound<THelpEvent, &R::Help>(r)); },
       [] {
         // Traced with the own event first: it logs "1/17/call" and clears callHelp; the host
         // handler then logs "1/17/nocall" and sets it again.
         bool callHelp = true;
         Application()->OnHelp()(HELP_CONTEXT, 17, callHelp);
         return String(callHelp ? "call" : "nocall");
       },
       true, "1/17/call", "1/17/nocall", "nocall", "call", "call"},
      notify("Hint", &TApplication::SetOnHint, &TApplication::OnHint, &TQZAppLog::SetOnHint),
      {"Message", [](R* r) { Application()->SetOnMessage(Bound<TMessageEvent, &R::Message>(r)); },
       [](TQZAppLog& l, R* r) { l.SetOnMessage(Bound<TMessageEvent, &R::Message>(r)); },
       [] {
         // Traced: the first handler logs "5/open" and leaves 6/handled; the second logs that and
         // leaves 7/open.
         TMsg msg;
         msg.message = WM_USER;
         msg.wParam = 5;
         bool handled = false;
         Application()->OnMessage()(msg, handled);
         return std::to_string(msg.wParam) + (handled ? "/handled" : "/open");
       },
       false, "5/open", "6/handled", "6/handled", "7/open", "5/open"},
      notify("Minimize", &TApplication::SetOnMinimize, &TApplication::OnMinimize, &TQZAppLog::SetOnMinimize),
      notify("Restore", &TApplication::SetOnRestore, &TApplication::OnRestore, &TQZAppLog::SetOnRestore),
      {"ShowHint", [](R* r) { Application()->SetOnShowHint(Bound<TShowHintEvent, &R::ShowHint>(r)); },
       [](TQZAppLog& l, R* r) { l.SetOnShowHint(Bound<TShowHintEvent, &R::ShowHint>(r)); },
       [] {
         // The one-handler result holds "<tag>"; the test replaces it with whichever recorder was
         // installed.
         String hint = "Save";
         bool canShow = true;
         THintInfo info;
         info.HintMaxWidth = 10;
         Application()->OnShowHint()(hint, canShow, info);
         return hint + (canShow ? "/show/" : "/hide/") + std::to_string(info.HintMaxWidth);
       },
       false, "Save/show/10", "Save+host/hide/11", "Save+<tag>/hide/11", "Save+host+own/show/12", "Save/show/10"},
      screenNotify("ActiveControlChange", &TScreen::SetOnActiveControlChange, &TScreen::OnActiveControlChange,
                   &TQZAppLog::SetOnActiveControlChange),
      screenNotify("ActiveFormChange", &TScreen::SetOnActiveFormChange, &TScreen::OnActiveFormChange,
                   &TQZAppLog::SetOnActiveFormChange),
  };
}

// The handlers of the twelve host events, to compare before and after.
std::vector<TMethod> HostHandlers() {
  // Same order as Cases(), so index i of this list and of RaiseAll() refer to the same event.
  TApplication* a = Application();
  return {a->OnActivate().Method(), a->OnDeactivate().Method(), a->OnException().Method(),
          a->OnIdle().Method(),     a->OnHelp().Method(),       a->OnHint().Method(),
          a->OnMessage().Method(),  a->OnMinimize().Method(),   a->OnRestore().Method(),
          a->OnShowHint().Method(), Screen()->OnActiveControlChange().Method(),
          Screen()->OnActiveFormChange().Method()};
}

class AppLogTest : public ::testing::Test {
 protected:
  // Registers both classes so that form files can create them by name. Both recorders write into
  // the fixture's single log.
  void SetUp() override {
    headless = &ui::InstallHeadless();
    headless->SetEcho(false);
    ClearHost();
    RegisterClasses({&TQZAppLog::StaticClass(), &TRecorder::StaticClass()});
    host.tag = "host";
    own.tag = "own";
    host.out = own.out = &log;
  }
  // Clears the host handlers so that the next test starts with none assigned.
  void TearDown() override { ClearHost(); }
  static void ClearHost() {
    for (const EventCase& c : Cases()) c.setHost(nullptr);
  }
  // Installs `rec`'s handler of every event in the host objects.
  static void InstallAll(TRecorder* rec) {
    for (const EventCase& c : Cases()) c.setHost(rec);
  }
  static void AssignAll(TQZAppLog& l, TRecorder* rec) {
    for (const EventCase& c : Cases()) c.setOwn(l, rec);
  }
  // Raises every event once; returns the log of each.
  std::vector<std::vector<String>> RaiseAll() {
    std::vector<std::vector<String>> all;
    for (const EventCase& c : Cases()) {
      log.clear();
      c.raise();
      all.push_back(log);
    }
    log.clear();
    return all;
  }

  ui::HeadlessBackend* headless = nullptr;
  std::vector<String> log;
  TRecorder host, own;
};

TEST_F(AppLogTest, EachEventCallsTheKeptHandlerAndTheOwnEventInOrderWithVarArgumentsPassedOn) {
  for (const EventCase& c : Cases()) {
    // Each event is tried with neither handler, host only, own only, and both.
    for (int combo = 0; combo < 4; ++combo) {  // bit 0: host handler, bit 1: own event
      const bool withHost = combo & 1, withOwn = combo & 2;
      SCOPED_TRACE(String(c.name) + (withHost ? " host" : "") + (withOwn ? " own" : ""));
      ClearHost();
      headless->ClearRecords();
      log.clear();
      if (withHost) c.setHost(&host);
      {
        TQZAppLog appLog(nullptr);
        ASSERT_TRUE(appLog.Active()) << "active from construction";
        if (withOwn) c.setOwn(appLog, &own);
        const String result = c.raise();

        std::vector<String> expected;
        const String* first = &c.firstSees;
        // The handler that runs first sees firstSees; the other sees secondSees only if one ran
        // before it. For Message with both handlers: "host:5/open", then "own:6/handled".
        if (c.ownFirst ? withOwn : withHost) expected.push_back((c.ownFirst ? "own:" : "host:") + *first);
        if (c.ownFirst ? withHost : withOwn) {
          const bool afterAnother = expected.size() == 1;
          expected.push_back((c.ownFirst ? "host:" : "own:") + (afterAnother ? c.secondSees : c.firstSees));
        }
        EXPECT_EQ(log, expected);
        String want = combo == 3 ? c.afterTwo : combo == 0 ? c.afterNone : c.afterOne;
        // 5 is the length of "<tag>".
        if (const auto at = want.find("<tag>"); at != String::npos) want.replace(at, 5, withHost ? "host" : "own");
        EXPECT_EQ(result, want);
      }
      // Destroyed: the host's handler is back and alone.
      log.clear();
      headless->ClearRecords();
      c.raise();
      // With the component destroyed, only the host handler may log, and it sees the unchanged
      // arguments.
      EXPECT_EQ(log, withHost ? std::vector<String>{"host:" + c.firstSees} : std::vector<String>{});
    }
  }
}

TEST_F(AppLogTest, HelpResultIsTheKeptHandlersWhenAssignedElseTheOwnEventsElseFalse) {
  // Rows cover every pairing. Whenever the host handler is assigned, its result decides (0,1 gives
  // false; 1,0 gives true). Otherwise the own event decides, and with neither the result is false.
  struct Row {
    int hostResult;  // -1: not assigned
    int ownResult;
    bool expected;
  } rows[] = {{-1, -1, false}, {-1, 1, true}, {-1, 0, false}, {0, 1, false},
              {1, 0, true},    {1, -1, true}, {0, -1, false}, {1, 1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "host " << r.hostResult << " own " << r.ownResult);
    ClearHost();
    host.helpResult = r.hostResult == 1;
    own.helpResult = r.ownResult == 1;
    if (r.hostResult >= 0) Application()->SetOnHelp(THelpEvent::Bind<&TRecorder::Help>(&host));
    TQZAppLog appLog(nullptr);
    if (r.ownResult >= 0) appLog.SetOnHelp(THelpEvent::Bind<&TRecorder::Help>(&own));
    EXPECT_EQ(Application()->HelpContext(3), r.expected) << "through the host's help request";
  }
}

// The host handler runs first for these events, so its throw stops the component's event. For
// Help, the own event runs first and its throw stops the host handler.
TEST_F(AppLogTest, AnExceptionFromAHandlerPropagatesAndTheLaterOneIsNotCalled) {
  InstallAll(&host);
  TQZAppLog appLog(nullptr);
  AssignAll(appLog, &own);
  host.failHandlers = true;
  EXPECT_THROW(Application()->OnActivate()(Application()), EInvalidOperation);
  EXPECT_EQ(log, (std::vector<String>{"host:TApplication"}));
  log.clear();
  EConvertError e("bad value");
  EXPECT_THROW(Application()->OnException()(Application(), e), EInvalidOperation);
  EXPECT_EQ(log, (std::vector<String>{"host:bad value@TApplication"}));
  // An OnException handler that throws also skips the standard display.
  EXPECT_TRUE(headless->Texts(ui::Recorded::Kind::Exception).empty()) << "not shown either";
  log.clear();
  host.failHandlers = false;
  own.failHandlers = true;  // for help the component's event comes first
  bool callHelp = true;
  EXPECT_THROW(Application()->OnHelp()(HELP_CONTEXT, 1, callHelp), EInvalidOperation);
  EXPECT_EQ(log, (std::vector<String>{"own:1/1/call"}));
}

TEST_F(AppLogTest, SwitchingOffPutsTheHostHandlersBackAndOnAgainTakesThemOver) {
  InstallAll(&host);
  const std::vector<TMethod> before = HostHandlers();
  TQZAppLog appLog(nullptr);
  AssignAll(appLog, &own);
  EXPECT_NE(HostHandlers(), before);
  for (const auto& l : RaiseAll()) EXPECT_EQ(l.size(), 2u);

  // Switching off must restore exactly the handlers captured before the component took them over.
  appLog.SetActive(false);
  EXPECT_FALSE(appLog.Active());
  EXPECT_EQ(HostHandlers(), before);
  // Each event must then log exactly one entry, the host's: the expected vector rebuilds that
  // entry after the 5-character "host:" prefix.
  for (const auto& l : RaiseAll()) EXPECT_EQ(l, std::vector<String>(1, l.empty() ? "" : "host:" + l[0].substr(5)));
  appLog.SetActive(false);
  EXPECT_EQ(HostHandlers(), before) << "an unchanged value does nothing";

  appLog.SetActive(true);
  // Switching on twice must not keep the component's own dispatcher as the host handler, which
  // would call it twice and give three entries.
  appLog.SetActive(true);
  for (const auto& l : RaiseAll()) EXPECT_EQ(l.size(), 2u) << "kept and called once, not twice";
}

TEST_F(AppLogTest, ARealActivationReachesTheOwnEventOfANewComponent) {
  TQZAppLog appLog(nullptr);
  appLog.SetOnActivate(TNotifyEvent::Bind<&TRecorder::Notify>(&own));
  appLog.SetOnMinimize(TNotifyEvent::Bind<&TRecorder::Notify>(&own));
  // The two entries come from the activation and the minimize; no OnRestore is assigned, so the
  // restores log nothing.
  headless->SimulateActivation(false);
  Application()->Restore();
  headless->SimulateActivation(true);
  Application()->Minimize();
  Application()->Restore();
  EXPECT_EQ(log, (std::vector<String>{"own:TApplication", "own:TApplication"}));
  // A form shown becomes the screen's active form.
  appLog.SetOnActiveFormChange(TNotifyEvent::Bind<&TRecorder::Notify>(&own));
  log.clear();
  auto form = std::make_unique<TForm>(nullptr);
  form->Show();
  EXPECT_EQ(log, (std::vector<String>{"own:TScreen"}));
  form.reset();
  // A message through the loop reaches OnMessage; an exception escaping a
  // message goes through HandleException to the standard display.
  appLog.SetOnMessage(TMessageEvent::Bind<&TRecorder::Message>(&own));
  // Goes through the message loop rather than calling OnMessage directly; log.back() is used
  // because earlier entries remain.
  Application()->PostMessage(WM_USER + 7, 41, 0);
  Application()->ProcessMessages();
  EXPECT_EQ(log.back(), "own:41/open");
  headless->ClearRecords();
  // HandleException is called inside the catch so that it has a current exception to report.
  try {
    throw EConvertError("in a handler");
  } catch (...) {
    Application()->HandleException(Application());
  }
  EXPECT_EQ(headless->Texts(ui::Recorded::Kind::Exception), (std::vector<String>{"in a handler."}));
}

// A component created for designing reports Active as set but never touches the host handlers or
// installs its window hook.
TEST_F(AppLogTest, AtDesignTimeOnlyTheFlagChanges) {
  InstallAll(&host);
  const std::vector<TMethod> before = HostHandlers();
  std::unique_ptr<TQZAppLog> appLog(TComponent::CreateDesigning<TQZAppLog>(nullptr));
  appLog->SetOnSettingsChanged(TNotifyEvent::Bind<&TRecorder::Settings>(&own));
  EXPECT_TRUE(appLog->Active());
  EXPECT_EQ(HostHandlers(), before);
  for (bool v : {false, true, false, true}) {
    appLog->SetActive(v);
    EXPECT_EQ(appLog->Active(), v);
    EXPECT_EQ(HostHandlers(), before);
  }
  Application()->SendMessage(WM_SETTINGCHANGE, 0, 0);
  EXPECT_TRUE(log.empty()) << "no window hook at design time";
  appLog.reset();
  EXPECT_EQ(HostHandlers(), before);
}

// A host form holding a component read from a form file.
String FormText(bool active) {
  // The outer object is the form root, a TRecorder. The handler names bind to its published
  // methods, so entries carry the form's tag.
  return String("object Host1: TRecorder\n"
                "  object AppLog1: TQZAppLog\n"
                "    Active = ") +
         (active ? "True" : "False") +
         "\n"
         "    OnActivate = Notify\n"
         "    OnIdle = Idle\n"
         "    OnSettingsChanged = Settings\n"
         "  end\n"
         "end\n";
}

// Active = True is applied while loading, on a component that is already active from construction;
// the single settings entry shows the hook was installed only once.
TEST_F(AppLogTest, FormFileWithActiveStoredTrueIsHookedOnce) {
  InstallAll(&host);
  TRecorder form;
  form.tag = "form";
  form.out = &log;
  ReadComponentFromText(FormText(true), &form);
  auto* appLog = dynamic_cast<TQZAppLog*>(form.FindComponent("AppLog1"));
  ASSERT_NE(appLog, nullptr);
  EXPECT_TRUE(appLog->Active());

  Application()->OnActivate()(Application());
  EXPECT_EQ(log, (std::vector<String>{"host:TApplication", "form:TApplication"}));
  log.clear();
  bool done = true;
  Application()->OnIdle()(Application(), done);
  EXPECT_EQ(log, (std::vector<String>{"host:done", "form:more"}));
  log.clear();
  Application()->SendMessage(WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(log, (std::vector<String>{"form:settings@TQZAppLog"})) << "one hook";

  // Written back: the events in their published order after the base's.
  const String text = WriteComponentToText(&form);
  const auto at = [&](const char* s) { return text.find(s); };
  EXPECT_NE(at("Active = True"), String::npos);
  EXPECT_LT(at("Active = True"), at("OnActivate = Notify"));
  EXPECT_LT(at("OnActivate = Notify"), at("OnIdle = Idle"));
  EXPECT_LT(at("OnIdle = Idle"), at("OnSettingsChanged = Settings"));
}

// A stored False must undo the takeover that construction made, leaving the handlers and window
// hook as they were.
TEST_F(AppLogTest, FormFileWithActiveStoredFalseLeavesTheHostHandlersInPlace) {
  InstallAll(&host);
  const std::vector<TMethod> before = HostHandlers();
  TRecorder form;
  form.out = &log;
  ReadComponentFromText(FormText(false), &form);
  auto* appLog = dynamic_cast<TQZAppLog*>(form.FindComponent("AppLog1"));
  ASSERT_NE(appLog, nullptr);
  EXPECT_FALSE(appLog->Active());
  EXPECT_EQ(HostHandlers(), before);
  Application()->SendMessage(WM_SETTINGCHANGE, 0, 0);
  EXPECT_TRUE(log.empty()) << "no hook";
}

// Each new component keeps whatever is installed at its creation, so the calls run host → own →
// second. For Help, each component runs its own event first, giving the reverse order.
TEST_F(AppLogTest, TwoComponentsChainAndAnEarlierOneSwitchedOffTakesTheLaterOneOut) {
  InstallAll(&host);
  const std::vector<TMethod> before = HostHandlers();
  TRecorder second;
  second.tag = "second";
  second.out = &log;
  auto first = std::make_unique<TQZAppLog>(nullptr);
  AssignAll(*first, &own);
  auto later = std::make_unique<TQZAppLog>(nullptr);
  AssignAll(*later, &second);
  const std::vector<EventCase> cases = Cases();
  std::vector<std::vector<String>> all = RaiseAll();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::vector<String> tags;
    for (const String& e : all[i]) tags.push_back(e.substr(0, e.find(':')));
    // Help: each component calls its own event before what it kept.
    EXPECT_EQ(tags, (cases[i].ownFirst ? std::vector<String>{"second", "own", "host"}
                                       : std::vector<String>{"host", "own", "second"}));
  }

  // The later one off and on again: it keeps the first one's handlers again.
  later->SetActive(false);
  for (const auto& l : RaiseAll()) EXPECT_EQ(l.size(), 2u);
  later->SetActive(true);
  for (const auto& l : RaiseAll()) EXPECT_EQ(l.size(), 3u);

  // The first one off while the later one is active: the host's handlers
  // are back, the later one is out of the events.
  first->SetActive(false);
  EXPECT_EQ(HostHandlers(), before);
  // Only the host entry is expected; the later component is out of the events even though it is
  // still active.
  for (const auto& l : RaiseAll()) EXPECT_EQ(l, std::vector<String>(1, l.empty() ? "" : "host:" + l[0].substr(5)));
  // The later one still has its hook.
  later->SetOnSettingsChanged(TNotifyEvent::Bind<&TRecorder::Settings>(&second));
  Application()->SendMessage(WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(log, (std::vector<String>{"second:settings@TQZAppLog"}));
  log.clear();

  // The first one freed, then the later one off: it puts back the host's
  // handlers, never the freed component's.
  first.reset();
  later->SetActive(false);
  EXPECT_EQ(HostHandlers(), before);
  later->SetActive(true);
  for (const auto& l : RaiseAll()) EXPECT_EQ(l.size(), 2u);
  later.reset();
  EXPECT_EQ(HostHandlers(), before);
}

// A recorder that owns the installed host handlers is freed while the component keeps them;
// afterwards each event logs only the own entry (the expected vector rebuilds it after the
// 4-character "own:"), and switching off leaves every host handler unassigned.
TEST_F(AppLogTest, AKeptHandlerOfAFreedComponentIsForgotten) {
  auto form = std::make_unique<TRecorder>();
  form->out = &log;
  form->tag = "form";
  InstallAll(form.get());
  TQZAppLog appLog(nullptr);
  AssignAll(appLog, &own);
  form.reset();
  for (const auto& l : RaiseAll()) EXPECT_EQ(l, std::vector<String>(1, l.empty() ? "" : "own:" + l[0].substr(4)));
  appLog.SetActive(false);
  for (const TMethod& m : HostHandlers()) EXPECT_FALSE(m.Assigned());
}

TEST_F(AppLogTest, SettingChangeRaisesOnSettingsChangedAndRoutesItsExceptionWithTheComponentAsSender) {
  // In the raising row, the settings exception goes first to the host's OnException and then to
  // the own one, both with the component as sender, and is then shown once.
  struct Row {
    const char* name;
    bool assigned, raises;
    std::vector<String> log;
    std::vector<String> shown;
  } rows[] = {
      {"no handler", false, false, {}, {}},
      {"handler", true, false, {"own:settings@TQZAppLog"}, {}},
      {"raising handler", true, true,
       {"own:settings@TQZAppLog", "host:settings failed@TQZAppLog", "own:settings failed@TQZAppLog"},
       {"settings failed."}},
  };
  Application()->SetOnException(TExceptionEvent::Bind<&TRecorder::OnException>(&host));
  TQZAppLog appLog(nullptr);
  appLog.SetOnException(TExceptionEvent::Bind<&TRecorder::OnException>(&own));
  // A later window hook that returns false. It shows that the component's hook lets
  // WM_SETTINGCHANGE go on in every row.
  struct Probe : TObject {
    std::vector<String>* out;
    bool Hook(TMessage& m) {
      if (m.Msg == WM_SETTINGCHANGE) out->push_back("next hook");
      return false;
    }
  } probe;
  probe.out = &log;
  Application()->HookMainWindow(TWindowHook::Bind<&Probe::Hook>(&probe));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    headless->ClearRecords();
    own.raise = r.raises;
    appLog.SetOnSettingsChanged(r.assigned ? TNotifyEvent::Bind<&TRecorder::Settings>(&own) : TNotifyEvent());
    Application()->PostMessage(WM_SETTINGCHANGE, 0, 0);
    Application()->ProcessMessages();
    std::vector<String> expected = r.log;
    expected.push_back("next hook");  // the message goes on
    EXPECT_EQ(log, expected);
    EXPECT_EQ(headless->Texts(ui::Recorded::Kind::Exception), r.shown);
  }
  // Unhooking with an equal binding removes the probe, so later tests do not call into this
  // destroyed local.
  Application()->UnhookMainWindow(TWindowHook::Bind<&Probe::Hook>(&probe));
}

TEST_F(AppLogTest, EndSessionWithZeroLowWordDoesNothing) {
  // In a child, with an exit code in force, so that a wrong halt shows as
  // that code and cannot pass for the end of the test.
  constexpr int kHalted = 5, kClaimed = 6;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit code 5 is set before anything runs, so a halt inside the hook would surface as status
    // 5. A claimed message exits with 6, and only a clean pass reaches _exit(0).
    SetExitCode(kHalted);
    TQZAppLog appLog(nullptr);
    // Both values have a zero low word; 0x10000 differs from 0 only in its high word.
    for (std::uintptr_t w : {std::uintptr_t{0}, std::uintptr_t{0x10000}}) {
      TMessage m{WM_ENDSESSION, w, 0, 0};
      if (appLog.MessageHook(m)) ::_exit(kClaimed);
      Application()->SendMessage(WM_ENDSESSION, w, 0);
    }
    TMessage other{WM_USER, 1, 0, 0};
    if (appLog.MessageHook(other)) ::_exit(kClaimed);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << kHalted << ": the process halted; " << kClaimed
                                    << ": the hook took the message";
}

// ---------------------------------------------------------------------------
// End of session: the process ends through the orderly halt.

char g_markerPath[512];

// Reopens the file in append mode for each mark, so marks from the atexit function and from the
// static destructor end up in call order.
void WriteMarker(const char* what) {
  if (FILE* f = std::fopen(g_markerPath, "a")) {
    std::fputs(what, f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

struct StaticMarker {
  ~StaticMarker() { WriteMarker("static destructor"); }
};

// Sets up the marks that an orderly exit leaves: an atexit function and a
// static object's destructor.
void ArmOrderlyExitMarks(int exitCode) {
  SetExitCode(exitCode);
  static StaticMarker marker;
  std::atexit([] { WriteMarker("atexit"); });
}

// A missing file yields empty text; the SIGTERM case without the component relies on this.
String ReadFileText(const String& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppLogExitTest : public AppLogTest {
 protected:
  void SetUp() override {
    AppLogTest::SetUp();
    char dir[] = "/tmp/applog-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    // A global, so that the capture-free atexit lambda and the static destructor in the child can
    // reach it.
    std::snprintf(g_markerPath, sizeof g_markerPath, "%s/marker", dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    AppLogTest::TearDown();
  }
  String dir_;
};

// Kept reachable in the child, so that nothing counts as leaked at its exit.
TQZAppLog* g_childLog = nullptr;

// With wParam 1 the session end must exit with the code set earlier (7) and run the exit handlers.
// The _exit(99) after it would skip both.
TEST_F(AppLogExitTest, EndSessionEndsTheProcessKeepingTheExitCodeAndRunningExitHandlers) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ArmOrderlyExitMarks(7);
    g_childLog = new TQZAppLog(nullptr);
    Application()->SendMessage(WM_ENDSESSION, 1, 0);
    ::_exit(99);  // not reached when the session end ended the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(ReadFileText(g_markerPath), "atexit\nstatic destructor\n");
}

TEST_F(AppLogExitTest, SigtermToARunningApplicationEndsItThroughTheOrderlyExit) {
  for (bool withLog : {true, false}) {
    SCOPED_TRACE(withLog ? "with the component" : "without");
    // Removed before each round, so the second round's expectations see only that child's marks.
    std::filesystem::remove(g_markerPath);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      ArmOrderlyExitMarks(3);
      if (withLog) g_childLog = new TQZAppLog(nullptr);
      Application()->Initialize();  // the session-end signals are caught from here on
      // Tells the parent that Initialize has run. SIGTERM is sent only after this, so the signal
      // cannot arrive before it is caught.
      [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
      Application()->Run();
      ::_exit(50);  // the loop ended by the application's own processing
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // With the component, SIGTERM ends the child through the orderly exit, giving status 3 and
    // both marks. Without it, Run returns and _exit(50) skips every exit handler, leaving no file.
    if (withLog) {
      EXPECT_EQ(WEXITSTATUS(status), 3);
      EXPECT_EQ(ReadFileText(g_markerPath), "atexit\nstatic destructor\n");
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 50);
      EXPECT_EQ(ReadFileText(g_markerPath), "");
    }
  }
}

}  // namespace
}  // namespace vozez
