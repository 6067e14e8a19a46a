// The application object: identity, message queue and loop, events, hooks,
// exception routing, and the sources of session-end and settings messages
// (the platform's session signals and file watch).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>

#include "host/Forms.h"
#include "host/Threads.h"
#include "host/ui/Backend.h"
#include "platform/FileWatch.h"
#include "platform/MessageWait.h"
#include "platform/Process.h"
#include "platform/Interrupts.h"
#include "platform/SessionSignals.h"

namespace vozez {

namespace {

// Milliseconds on the steady clock truncated to 32 bits, so the stamp wraps about every 49.7 days
// (2^32 ms).
std::uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A change to any watched file makes PumpSources call tzset and post WM_SETTINGCHANGE.
const std::vector<String> kDefaultSettingsFiles = {"/etc/localtime", "/etc/timezone", "/etc/locale.conf",
                                                   "/etc/default/locale"};

}  // namespace

// Per-application queue and wait. Only the deque is guarded by the mutex, so Post may run on a
// thread other than the one calling Take.
struct TApplication::Loop {
  std::mutex lock;
  std::deque<TMsg> queue;
  platform::MessageWait wait;
  platform::FileWatch settings;
  std::vector<String> settingsFiles = kDefaultSettingsFiles;
  bool initialized = false;

  void Wake() const { wait.Wake(); }
  // The message is pushed before Wake, so a waiter that wakes finds it in the queue; the lock is
  // released first.
  void Post(const TMsg& m) {
    {
      std::lock_guard g(lock);
      queue.push_back(m);
    }
    Wake();
  }
  // First in, first out; returns false and leaves m untouched when the queue is empty.
  bool Take(TMsg& m) {
    std::lock_guard g(lock);
    if (queue.empty()) return false;
    m = queue.front();
    queue.pop_front();
    return true;
  }
  bool Empty() {
    std::lock_guard g(lock);
    return queue.empty();
  }

  // In a child after fork: its own wait and watch, so that parent and child
  // neither wake nor read each other. No allocation.
  void ReopenAfterFork() {
    wait.ReopenAfterFork();
    settings.ReopenAfterFork();
  }

  // Without a watch (no system resources) there are no settings messages.
  void WatchSettings() { settings.Watch(settingsFiles); }
};

namespace {
// The fork-child handler takes no arguments, so it reaches the current application's loop through
// this pointer.
TApplication::Loop* g_loop = nullptr;

void ReopenInChild() {
  if (g_loop) g_loop->ReopenAfterFork();
}
}  // namespace

// ---------------------------------------------------------------------------

VOZEZ_IMPLEMENT_CLASS(TApplication, TComponent)

TApplication::TApplication(TComponent* owner)
    : TComponent(owner), handle_(0x10000000), loop_(std::make_unique<Loop>()) {
  // The executable name without directory or extension, e.g. "/opt/app/tool.bin" gives "tool".
  title_ = ChangeFileExt(ExtractFileName(ExeName()), "");
  // A call queued for the main thread wakes the loop's idle wait.
  Loop* loop = loop_.get();
  SetWakeMainThread([loop] { loop->Wake(); });
  g_loop = loop;
  platform::AtForkChild(&ReopenInChild);
}

TApplication::~TApplication() {
  // Cleared only if it still points at this loop, since a later application may have replaced it.
  if (g_loop == loop_.get()) g_loop = nullptr;
  // The wake callback captured a raw pointer to the loop, which dies with loop_.
  SetWakeMainThread({});
  DestroyComponents();
}

String TApplication::ExeName() const {
  String path;
  // Falls back to args_[0], or an empty string when no arguments are loaded.
  if (platform::GetExecutablePath(path) != 0) return args_.empty() ? String() : args_[0];
  return path;
}

void TApplication::SetCommandLine(std::vector<String> args) {
  args_ = std::move(args);
  argsSet_ = true;
}

// Arguments are fetched lazily on first use, hence the const_cast. The count leaves out the
// program name: {"app", "-x", "y"} gives 2.
int TApplication::ParamCount() const {
  if (!argsSet_) {
    auto* self = const_cast<TApplication*>(this);
    platform::GetCommandLineArgs(self->args_);
    self->argsSet_ = true;
  }
  return args_.empty() ? 0 : static_cast<int>(args_.size()) - 1;
}

String TApplication::ParamStr(int i) const {
  const int count = ParamCount();
  if (i == 0) return ExeName();
  // Index 0 always comes from ExeName, not args_[0]; out-of-range indexes give an empty string.
  if (i < 0 || i > count) return {};
  return args_[static_cast<std::size_t>(i)];
}

// ---------------------------------------------------------------------------
// Hooks and exceptions

void TApplication::HookMainWindow(TWindowHook hook) {
  // Unassigned and already present hooks are ignored, so each hook is in the list at most once.
  if (!hook.Assigned() || std::find(hooks_.begin(), hooks_.end(), hook) != hooks_.end()) return;
  hooks_.push_back(hook);
}

void TApplication::UnhookMainWindow(TWindowHook hook) {
  auto it = std::find(hooks_.begin(), hooks_.end(), hook);
  if (it != hooks_.end()) hooks_.erase(it);
}

namespace {
// Inside a catch: calls `deliver` with the exception being handled as an
// Exception (a wrapper for other C++ exceptions); EAbort is dropped.
template <class F>
void WithCurrentException(F deliver) {
  // Rethrowing inside the try sorts the exception currently being handled by type.
  try {
    throw;
  } catch (EAbort&) {
  } catch (Exception& e) {
    deliver(e);
  } catch (std::exception& e) {
    Exception wrapped(e.what());
    deliver(wrapped);
  } catch (...) {
    Exception wrapped("Unknown exception");
    deliver(wrapped);
  }
}
}  // namespace

void TApplication::HandleException(TObject* sender) {
  // Outside a catch there is no current exception, and nothing is reported.
  if (!std::current_exception()) return;
  WithCurrentException([&](Exception& e) {
    if (onException_) onException_(sender, e);
    else ShowException(e);
  });
}

void TApplication::SafeHandleException(TObject* sender) {
  try {
    HandleException(sender);
  } catch (...) {
    // The exception handler itself failed: show that failure plainly
    // rather than letting it end the loop.
    WithCurrentException([&](Exception& e) { ShowException(e); });
  }
}

void TApplication::ShowException(Exception& e) {
  String text = e.Message();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (!text.empty() && text.back() != '.') text += '.';
  ui::Current().ShowException(title_, text, e);
}

// ---------------------------------------------------------------------------
// The loop

void TApplication::Initialize() {
  // Runs once; ProcessMessage and WaitMessage call it too, so the loop works without an explicit
  // call.
  if (loop_->initialized) return;
  loop_->initialized = true;
  // Without capture the session-end signals keep their default action.
  platform::CaptureSessionSignals();
  loop_->WatchSettings();
}

void TApplication::SetSettingsFiles(std::vector<String> paths) {
  loop_->settingsFiles = std::move(paths);
  // Before Initialize the new paths are simply stored; Initialize will watch them.
  if (loop_->initialized) loop_->WatchSettings();
}

void TApplication::PumpSources() {
  // Each pending session signal becomes its own WM_ENDSESSION with wParam 1, which DefaultHandler
  // turns into Terminate.
  for (int n = platform::TakeSessionSignals(); n > 0; --n) PostMessage(WM_ENDSESSION, 1, 0);
  // Captured while fault exceptions are installed (host/FaultSignals.h).
  if (platform::TakeInterrupts() > 0) {
    // Throwing here gives SafeHandleException a current exception, so interrupts go through the
    // same OnException path as other errors.
    try {
      throw EControlC("Control-C hit");
    } catch (...) {
      SafeHandleException(this);
    }
  }
  if (loop_->settings.TakeChanges()) {
    ::tzset();
    PostMessage(WM_SETTINGCHANGE, 0, 0);
  }
  ui::Current().DispatchEvents();
  // Queued main-thread calls run only when the loop is pumped on the main thread.
  if (IsMainThread()) {
    try {
      CheckSynchronize();
    } catch (...) {
      SafeHandleException(this);
    }
  }
}

void TApplication::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  vozez::PostMessage(handle_, msg, wParam, lParam);
}

bool PostMessage(std::uintptr_t hwnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  TApplication* app = Application();
  // Handles that are neither the application's nor a known control's are refused without queuing.
  if (hwnd != app->Handle() && !TWinControl::FromHandle(hwnd)) return false;
  TMsg m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // Messages are stamped when posted, not when taken.
  m.time = TickCount();
  app->loop_->Post(m);
  return true;
}

std::intptr_t TApplication::SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  TMessage m{msg, wParam, lParam, 0};
  try {
    WndProc(m);
  } catch (...) {
    SafeHandleException(this);
  }
  return m.Result;
}

void TApplication::WndProc(TMessage& message) {
  // A hook may unhook itself or others: walk a copy and skip removed ones.
  const std::vector<TWindowHook> hooks = hooks_;
  for (const TWindowHook& hook : hooks) {
    if (std::find(hooks_.begin(), hooks_.end(), hook) == hooks_.end()) continue;
    if (hook(message)) return;
  }
  DefaultHandler(message);
}

void TApplication::DefaultHandler(TMessage& m) {
  switch (m.Msg) {
    case WM_ENDSESSION:
      // Only the low 16 bits of wParam count; zero means the session is not ending.
      if (m.WParam & 0xFFFF) Terminate();
      break;
    case WM_QUERYENDSESSION: m.Result = 1; break;
    case WM_ACTIVATEAPP:
      // The events fire only on a change of state, so repeated activations are ignored.
      if (m.WParam && !active_) {
        active_ = true;
        onActivate_(this);
      } else if (!m.WParam && active_) {
        active_ = false;
        onDeactivate_(this);
      }
      break;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing.
      if ((m.WParam & 0xFFF0) == SC_MINIMIZE) Minimize();
      else if ((m.WParam & 0xFFF0) == SC_RESTORE) Restore();
      break;
    case WM_CLOSE:
      if (mainForm_) mainForm_->Close();
      else Terminate();
      break;
    default: break;
  }
}

void TApplication::Dispatch(TMsg& msg) {
  // Messages for a control that has gone since posting match neither branch and are dropped.
  if (msg.hwnd == handle_) {
    TMessage m{msg.message, msg.wParam, msg.lParam, 0};
    WndProc(m);
  } else if (TWinControl* w = TWinControl::FromHandle(msg.hwnd)) {
    w->Perform(msg.message, msg.wParam, msg.lParam);
  }
}

bool TApplication::ProcessMessage() {
  Initialize();
  PumpSources();
  TMsg msg;
  if (!loop_->Take(msg)) return false;
  // WM_QUIT is not passed to onMessage_ or dispatched; it only ends Run.
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  try {
    bool handled = false;
    // The handler may set handled to keep the message from Dispatch.
    onMessage_(msg, handled);
    if (!handled) Dispatch(msg);
  } catch (...) {
    SafeHandleException(this);
  }
  return true;
}

void TApplication::ProcessMessages() {
  // Each pass pumps the sources again, so messages they post during the drain are processed too.
  while (ProcessMessage()) {
  }
}

void TApplication::Idle() {
  // If onIdle_ sets done to false, HandleMessage returns without waiting and the loop polls again
  // at once.
  bool done = true;
  try {
    onIdle_(this, done);
  } catch (...) {
    SafeHandleException(this);
  }
  if (done) WaitMessage();
}

void TApplication::HandleMessage() {
  if (!ProcessMessage()) Idle();
}

void TApplication::Run() {
  Initialize();
  if (mainForm_ && !mainForm_->Visible()) mainForm_->Show();
  while (!terminated_) HandleMessage();
}

// WM_QUIT joins the queue, so messages already queued are handled before Run stops.
void TApplication::Terminate() { PostMessage(WM_QUIT, 0, 0); }

bool TApplication::WaitMessage(int timeoutMs) {
  Initialize();
  // A queued message means there is nothing to wait for.
  if (!loop_->Empty()) return true;
  // Any ready source or a Wake from Post or a main-thread call ends the wait.
  const platform::WaitHandle sources[] = {platform::SessionSignalsWaitHandle(), loop_->settings.Handle(),
                                         ui::Current().EventFd(), platform::InterruptsWaitHandle()};
  return loop_->wait.Wait(timeoutMs, sources).Any();
}

// ---------------------------------------------------------------------------
// Activation, hints, help

void TApplication::Minimize() {
  if (minimized_) return;
  minimized_ = true;
  onMinimize_(this);
}

void TApplication::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  onRestore_(this);
}

void TApplication::SetHint(const String& h) {
  if (h == hint_) return;
  hint_ = h;
  onHint_(this);
}

bool TApplication::ActivateHint(TControl* control, TPoint cursorPos) {
  if (!control) return false;
  // The long hint is stored even when showing hints is off or the control has no short hint.
  SetHint(GetLongHint(control->Hint()));
  if (!showHint_ || !control->ShowHint()) return false;
  String hintStr = GetShortHint(control->Hint());
  if (hintStr.empty()) return false;
  bool canShow = true;
  THintInfo info;
  info.HintControl = control;
  info.CursorPos = cursorPos;
  info.HintMaxWidth = Screen()->Width();
  info.CursorRect = {0, 0, control->Width(), control->Height()};
  info.HintPos = {cursorPos.X, cursorPos.Y + 20};
  info.HideTimeout = 2500;
  info.HintStr = hintStr;
  // The handler can set canShow to false to suppress the hint.
  onShowHint_(hintStr, canShow, info);
  if (!canShow) return false;
  ui::Current().ShowHint(*control, hintStr);
  return true;
}

bool TApplication::HelpCommand(std::uint16_t command, std::intptr_t data) {
  bool callHelp = true;
  // Without an onHelp_ handler every help request returns false.
  return onHelp_ ? onHelp_(command, data, callHelp) : false;
}

bool TApplication::HelpContext(int context) { return HelpCommand(HELP_CONTEXT, context); }

int TApplication::MessageBox(const String& text, const String& caption, std::uint32_t flags) {
  TMsgDlgButtons buttons;
  // The low nibble of flags picks the buttons and the next nibble the icon; unknown values give OK
  // only and mtCustom, e.g. MB_YESNO | MB_ICONQUESTION gives Yes and No with a confirmation icon.
  switch (flags & 0x0F) {
    case MB_OKCANCEL: buttons = {mbOK, mbCancel}; break;
    case MB_ABORTRETRYIGNORE: buttons = {mbAbort, mbRetry, mbIgnore}; break;
    case MB_YESNOCANCEL: buttons = {mbYes, mbNo, mbCancel}; break;
    case MB_YESNO: buttons = {mbYes, mbNo}; break;
    case MB_RETRYCANCEL: buttons = {mbRetry, mbCancel}; break;
    default: buttons = {mbOK}; break;
  }
  TMsgDlgType type = mtCustom;
  switch (flags & 0xF0) {
    case MB_ICONHAND: type = mtError; break;
    case MB_ICONQUESTION: type = mtConfirmation; break;
    case MB_ICONEXCLAMATION: type = mtWarning; break;
    case MB_ICONASTERISK: type = mtInformation; break;
    default: break;
  }
  return ui::Current().MessageDialog(caption, text, type, buttons, 0);
}

TApplication* Application() {
  // Created on the first call; every later call returns the same object.
  static TApplication* app = new TApplication(nullptr);
  return app;
}

}  // namespace vozez
