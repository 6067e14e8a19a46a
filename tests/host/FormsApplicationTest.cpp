// The application object: message dispatch order, window hooks, exception
// routing, session end from signals and settings changes from files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/Forms.h"
#include "host/Threads.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// Collects what the application's events and hooks see, in order.
class Listener : public TComponent {
 public:
  // It has no owner and lives as a member of the test fixture, so the fixture's lifetime bounds
  // every handler bound to it.
  Listener() : TComponent(nullptr) {}
  std::vector<String> log;
  bool handleInOnMessage = false;
  bool firstHookStops = false;
  // Each handler logs only this message, so other messages the loop handles on its own do not
  // enter the log; end-session and setting-change notices are logged separately by Hook2.
  std::uint32_t onlyMsg = WM_USER + 1;

  // The handled flag is taken from handleInOnMessage; when it is true the queued message is
  // expected to stop here, before any window hook runs.
  void OnMessage(TMsg& m, bool& handled) {
    if (m.message == onlyMsg) log.push_back("OnMessage");
    handled = handleInOnMessage;
  }
  // It returns true only for onlyMsg with firstHookStops set; a true result is expected to end
  // dispatch, so Hook2 is then never called.
  bool Hook1(TMessage& m) {
    if (m.Msg == onlyMsg) log.push_back("Hook1");
    return firstHookStops && m.Msg == onlyMsg;
  }
  // It never stops the chain. For onlyMsg it sets Result to 42, which SendMessage hands back to
  // its caller.
  bool Hook2(TMessage& m) {
    if (m.Msg == onlyMsg) log.push_back("Hook2");
    if (m.Msg == WM_ENDSESSION) log.push_back("EndSession:" + std::to_string(m.WParam));
    if (m.Msg == WM_SETTINGCHANGE) log.push_back("SettingChange");
    if (m.Msg == onlyMsg) m.Result = 42;
    return false;
  }
  // It removes Hook2 while a dispatch is under way; the tests expect Hook2 not to run even in that
  // same dispatch.
  bool UnhookingHook(TMessage& m) {
    if (m.Msg == onlyMsg) {
      log.push_back("Unhooking");
      Application()->UnhookMainWindow(TWindowHook::Bind<&Listener::Hook2>(this));
    }
    return false;
  }
  // The ":app" suffix shows the sender was the application object, which is what every
  // HandleException call in these tests passes.
  void OnException(TObject* sender, Exception& e) {
    log.push_back("OnException:" + e.ClassName() + ":" + e.Message() + (sender == Application() ? ":app" : ""));
  }
  void Notify(TObject*) { log.push_back("Notify"); }
  // Setting done to false asks for more idle calls, but Terminate makes Run return, so exactly one
  // "Idle" is expected.
  void Idle(TObject*, bool& done) {
    log.push_back("Idle");
    done = false;
    Application()->Terminate();
  }
};

class ApplicationTest : public ::testing::Test {
 protected:
  // Messages left by earlier tests are drained and the terminated flag is cleared, so each test
  // starts with an empty queue and a loop that will run.
  void SetUp() override {
    headless = &ui::InstallHeadless();
    headless->SetEcho(false);
    Application()->ProcessMessages();
    Application()->ResetTerminated();
  }
  // Every handler and hook bound to the listener is detached before the fixture, and with it the
  // listener, is destroyed; all three hooks are unhooked whichever ones the test added.
  void TearDown() override {
    TApplication* app = Application();
    app->SetOnMessage(nullptr);
    app->SetOnException(nullptr);
    app->SetOnIdle(nullptr);
    for (auto h : {TWindowHook::Bind<&Listener::Hook1>(&l), TWindowHook::Bind<&Listener::Hook2>(&l),
                   TWindowHook::Bind<&Listener::UnhookingHook>(&l)})
      app->UnhookMainWindow(h);
    app->ProcessMessages();
    app->ResetTerminated();
  }
  // The hooks are added in the order Hook1, Hook2, which is the order the tests expect them to be
  // called.
  void HookBoth() {
    Application()->SetOnMessage(TMessageEvent::Bind<&Listener::OnMessage>(&l));
    Application()->HookMainWindow(TWindowHook::Bind<&Listener::Hook1>(&l));
    Application()->HookMainWindow(TWindowHook::Bind<&Listener::Hook2>(&l));
  }
  Listener l;
  ui::HeadlessBackend* headless = nullptr;
};

TEST_F(ApplicationTest, QueuedMessageGoesToOnMessageThenHooksInOrder) {
  struct Case {
    bool handled, firstStops;
    std::vector<String> expected;
  };
  const Case cases[] = {
      {false, false, {"OnMessage", "Hook1", "Hook2"}},
      {true, false, {"OnMessage"}},
      {false, true, {"OnMessage", "Hook1"}},
  };
  // One listener serves all three cases; its flags are reset for each case before the message is
  // posted.
  HookBoth();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "handled=" << c.handled << " firstStops=" << c.firstStops);
    l.log.clear();
    l.handleInOnMessage = c.handled;
    l.firstHookStops = c.firstStops;
    // PostMessage only queues; the empty log checked next shows no handler ran before
    // ProcessMessages.
    Application()->PostMessage(l.onlyMsg, 0, 0);
    EXPECT_TRUE(l.log.empty()) << "posted messages wait for the loop";
    Application()->ProcessMessages();
    EXPECT_EQ(l.log, c.expected);
  }
}

// SendMessage goes to the hooks directly: OnMessage is not called, and the 42 set by Hook2 is the
// return value.
TEST_F(ApplicationTest, SendMessageSkipsOnMessageAndReturnsResult) {
  HookBoth();
  EXPECT_EQ(Application()->SendMessage(l.onlyMsg, 0, 0), 42);
  EXPECT_EQ(l.log, (std::vector<String>{"Hook1", "Hook2"}));
}

TEST_F(ApplicationTest, HooksAreUniqueAndMayUnhookDuringDispatch) {
  Application()->HookMainWindow(TWindowHook::Bind<&Listener::UnhookingHook>(&l));
  Application()->HookMainWindow(TWindowHook::Bind<&Listener::Hook2>(&l));
  // The same binding added twice is kept once.
  Application()->HookMainWindow(TWindowHook::Bind<&Listener::Hook2>(&l));  // ignored
  // Both sends log only "Unhooking": Hook2 is removed during the first send and is absent for the
  // second.
  Application()->SendMessage(l.onlyMsg, 0, 0);
  Application()->SendMessage(l.onlyMsg, 0, 0);
  EXPECT_EQ(l.log, (std::vector<String>{"Unhooking", "Unhooking"}));
}

TEST_F(ApplicationTest, HandleExceptionRouting) {
  // HandleException is called inside the catch block, so it works on the exception currently being
  // handled.
  auto raiseIn = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      Application()->HandleException(Application());
    }
  };
  // Without OnException: the standard message, with a full stop added.
  raiseIn([] { throw EConvertError("Bad number"); });
  // EAbort produces no record, so the second recorded text comes from the plain C++ exception,
  // with a full stop added.
  raiseIn([] { throw EAbort("silent"); });
  raiseIn([] { throw std::runtime_error("plain C++"); });
  ASSERT_EQ(headless->Texts(ui::Recorded::Kind::Exception), (std::vector<String>{"Bad number.", "plain C++."}));
  // Record 0 is the EConvertError, because the EAbort in between left no record.
  EXPECT_EQ(headless->Records()[0].exceptionClass, "EConvertError");
  EXPECT_EQ(headless->Records()[0].caption, Application()->Title());

  // With OnException: the handler alone, EAbort still silent.
  headless->ClearRecords();
  // Once a handler is set it replaces the recorded message; EAbort still reaches neither the
  // handler nor the backend.
  Application()->SetOnException(TExceptionEvent::Bind<&Listener::OnException>(&l));
  raiseIn([] { throw EDivByZero("Division by zero"); });
  raiseIn([] { throw EAbort("silent"); });
  EXPECT_EQ(l.log, (std::vector<String>{"OnException:EDivByZero:Division by zero:app"}));
  EXPECT_TRUE(headless->Records().empty());
}

// During OnException, ExceptObject is the same object the handler receives, and ExceptAddr is set.
TEST_F(ApplicationTest, OnExceptionSeesTheExceptionBeingHandled) {
  struct Probe : TComponent {
    Probe() : TComponent(nullptr) {}
    bool sameObject = false, hasAddress = false;
    void On(TObject*, Exception& e) {
      sameObject = ExceptObject() == &e;
      hasAddress = ExceptAddr() != nullptr;
    }
  } probe;
  Application()->SetOnException(TExceptionEvent::Bind<&Probe::On>(&probe));
  try {
    throw ERangeError("Range check error");
  } catch (...) {
    Application()->HandleException(Application());
  }
  EXPECT_TRUE(probe.sameObject);
  EXPECT_TRUE(probe.hasAddress);
}

// An exception thrown by a hook during ProcessMessages is expected to reach HandleException with
// the application as sender, rather than escape the loop.
TEST_F(ApplicationTest, ExceptionsEscapingDispatchReachHandleException) {
  struct Thrower : TComponent {
    Thrower() : TComponent(nullptr) {}
    bool Hook(TMessage& m) {
      if (m.Msg == WM_USER + 7) throw EInvalidOperation("hook failed");
      return false;
    }
  } thrower;
  Application()->SetOnException(TExceptionEvent::Bind<&Listener::OnException>(&l));
  Application()->HookMainWindow(TWindowHook::Bind<&Thrower::Hook>(&thrower));
  Application()->PostMessage(WM_USER + 7, 0, 0);
  Application()->ProcessMessages();
  // The hook is removed before the local Thrower goes out of scope.
  Application()->UnhookMainWindow(TWindowHook::Bind<&Thrower::Hook>(&thrower));
  EXPECT_EQ(l.log, (std::vector<String>{"OnException:EInvalidOperation:hook failed:app"}));
}

// The queue is empty, so Run goes straight to the idle handler, which ends the loop.
TEST_F(ApplicationTest, IdleRunsWhenQueueIsEmptyAndRunEndsOnTerminate) {
  Application()->SetOnIdle(TIdleEvent::Bind<&Listener::Idle>(&l));
  Application()->Run();
  EXPECT_TRUE(Application()->Terminated());
  EXPECT_EQ(l.log, (std::vector<String>{"Idle"}));
}

TEST_F(ApplicationTest, ActivationMinimizeRestoreHintAndHelpEvents) {
  struct Events : TComponent {
    Events() : TComponent(nullptr) {}
    std::vector<String> log;
    void Act(TObject*) { log.push_back("activate"); }
    void Deact(TObject*) { log.push_back("deactivate"); }
    void Min(TObject*) { log.push_back("minimize"); }
    void Res(TObject*) { log.push_back("restore"); }
    void Hint(TObject*) { log.push_back("hint:" + Application()->Hint()); }
    bool Help(std::uint16_t cmd, std::intptr_t data, bool& callHelp) {
      log.push_back("help:" + std::to_string(cmd) + ":" + std::to_string(data));
      callHelp = false;
      return true;
    }
  } ev;
  TApplication* app = Application();
  app->SetHint("");
  app->SetOnActivate(TNotifyEvent::Bind<&Events::Act>(&ev));
  app->SetOnDeactivate(TNotifyEvent::Bind<&Events::Deact>(&ev));
  app->SetOnMinimize(TNotifyEvent::Bind<&Events::Min>(&ev));
  app->SetOnRestore(TNotifyEvent::Bind<&Events::Res>(&ev));
  app->SetOnHint(TNotifyEvent::Bind<&Events::Hint>(&ev));
  app->SetOnHelp(THelpEvent::Bind<&Events::Help>(&ev));
  headless->SimulateActivation(true);
  // Reporting the same activation state again raises no second event.
  headless->SimulateActivation(true);  // no change, no event
  headless->SimulateActivation(false);
  app->Minimize();
  app->Restore();
  app->SetHint("Saves the file");
  // The expected log shows the handler receiving command 1 and data 17; its true result becomes
  // HelpContext's result.
  EXPECT_TRUE(app->HelpContext(17));
  EXPECT_EQ(ev.log, (std::vector<String>{"activate", "deactivate", "minimize", "restore", "hint:Saves the file",
                                         "help:1:17"}));
  using Setter = void (TApplication::*)(TNotifyEvent);
  // The five notify events share one setter type, so a pointer-to-member loop clears them before
  // the local ev is destroyed.
  for (Setter setter : {&TApplication::SetOnActivate, &TApplication::SetOnDeactivate, &TApplication::SetOnMinimize,
                        &TApplication::SetOnRestore, &TApplication::SetOnHint})
    (app->*setter)(nullptr);
  app->SetOnHelp(nullptr);
  EXPECT_FALSE(app->HelpContext(17)) << "no handler, no help viewer";
}

TEST_F(ApplicationTest, SigtermIsPostedAsEndSessionThroughTheLoop) {
  HookBoth();
  // After Initialize, SIGTERM only marks a pending end of session; it is delivered as
  // WM_ENDSESSION with WParam 1 on the next ProcessMessages.
  Application()->Initialize();
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(l.log.empty()) << "the signal handler only records";
  Application()->ProcessMessages();
  EXPECT_EQ(l.log, (std::vector<String>{"EndSession:1"}));
  // The application handles WM_ENDSESSION itself and sets Terminated, after the hooks have seen
  // it.
  EXPECT_TRUE(Application()->Terminated()) << "the application's own processing ends the loop";
}

TEST_F(ApplicationTest, ASignalAfterTheLoopTookTheFirstIsRecordedAgain) {
  HookBoth();
  Application()->Initialize();
  // Each round raises a signal, drains it, and clears the terminated flag, so the second SIGHUP is
  // recorded and delivered like the first.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::raise(SIGHUP), 0);
    Application()->ProcessMessages();
    Application()->ResetTerminated();
  }
  EXPECT_EQ(l.log, (std::vector<String>{"EndSession:1", "EndSession:1"}));
}

TEST_F(ApplicationTest, SignalsInAChildProcess) {
  // One SIGHUP: Run returns through WM_ENDSESSION. Two before the loop ran:
  // the process ends by the signal.
  for (int signals : {1, 2}) {
    SCOPED_TRACE(signals);
    // Each case runs in a forked child, because the two-signal case kills the process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child signals itself before Run. With one SIGHUP, Run returns through WM_ENDSESSION and
    // the exit code reports whether the log matched. With two before the loop ran, SIGHUP ends the
    // process. _exit skips the child's atexit handlers and static destructors.
    if (pid == 0) {
      Application()->Initialize();
      for (int i = 0; i < signals; ++i) ::raise(SIGHUP);
      Application()->HookMainWindow(TWindowHook::Bind<&Listener::Hook2>(&l));
      Application()->Run();
      ::_exit(l.log == std::vector<String>{"EndSession:1"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The parent hooks in only after the child ended, and sees nothing, because signals raised in
    // the child are not pending in the parent.
    HookBoth();
    Application()->ProcessMessages();
    EXPECT_TRUE(l.log.empty()) << "the child's signals are not the parent's";
    if (signals == 1) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGHUP);
    }
  }
}

TEST_F(ApplicationTest, SettingsFileChangePostsSettingChange) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VOZEZ_TEST_BINARY_DIR) / "settings-watch";
  fs::create_directories(dir);
  const String watched = (dir / "localtime").string();
  // The watched file is set before Initialize. The test then checks that writing another file in
  // the same directory posts nothing.
  Application()->SetSettingsFiles({watched});
  Application()->Initialize();
  HookBoth();
  std::ofstream(dir / "unrelated") << "x";
  Application()->ProcessMessages();
  EXPECT_TRUE(l.log.empty());
  std::ofstream(watched) << "Europe/Paris";
  // WaitMessage blocks until a message arrives or the timeout passes, and returns true here once
  // the write to the watched file is noticed.
  ASSERT_TRUE(Application()->WaitMessage(5000));
  Application()->ProcessMessages();
  EXPECT_EQ(l.log, (std::vector<String>{"SettingChange"}));
  // Replaced by a rename, as time-zone tools do.
  std::ofstream(dir / "localtime.new") << "Asia/Tokyo";
  std::filesystem::rename(dir / "localtime.new", watched);
  ASSERT_TRUE(Application()->WaitMessage(5000));
  Application()->ProcessMessages();
  EXPECT_EQ(l.log.size(), 2u);
  // A settings change reported by the backend arrives through the same hooks, bringing the count
  // to three.
  headless->SimulateSettingsChange();
  Application()->ProcessMessages();
  EXPECT_EQ(l.log.size(), 3u);
  // The system file list is put back for later tests.
  Application()->SetSettingsFiles({"/etc/localtime", "/etc/timezone", "/etc/locale.conf", "/etc/default/locale"});
}

TEST_F(ApplicationTest, TheLoopRunsSynchronizeCallsFromAWorker) {
  class Worker : public TThread {
   public:
    // The thread is created suspended and runs only after Start.
    Worker() : TThread(true) {}
    std::vector<String> seen;
   protected:
    void Execute() override {
      for (int i = 0; i < 3; ++i)
        Synchronize([this, i] { seen.push_back((IsMainThread() ? "main" : "worker") + std::to_string(i)); });
      // The last call ends Run. WaitFor is then needed before reading seen, so the worker has
      // finished.
      Synchronize([] { Application()->Terminate(); });
    }
  } worker;
  worker.Start();
  Application()->Run();  // idles in its wait until the worker's calls wake it
  worker.WaitFor();
  EXPECT_EQ(worker.seen, (std::vector<String>{"main0", "main1", "main2"})) << "on the main thread, in order";
}

TEST_F(ApplicationTest, CommandLineAndIdentity) {
  TApplication* app = Application();
  EXPECT_TRUE(std::filesystem::path(app->ExeName()).is_absolute());
  EXPECT_EQ(app->ParamStr(0), app->ExeName());
  // The first entry is the program, so ParamCount counts 2, "b c" stays one argument, and ParamStr
  // past the end returns an empty string.
  app->SetCommandLine({"prog", "-a", "b c"});
  EXPECT_EQ(app->ParamCount(), 2);
  EXPECT_EQ(app->ParamStr(2), "b c");
  EXPECT_EQ(app->ParamStr(3), "");
  EXPECT_NE(app->Handle(), 0u);
}

}  // namespace
}  // namespace vozez
