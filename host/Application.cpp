// The application object: identity, message queue and loop, events, hooks,
// exception routing, and the Linux sources of session-end and settings
// messages (signals through a self-pipe, configuration files through
// inotify).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "host/Forms.h"
#include "host/Threads.h"
#include "host/ui/Backend.h"

namespace vozez {

namespace {

// Session-end signals. The handler only writes the signal number to the
// pipe; the loop turns each byte into WM_ENDSESSION.
int g_signalPipe[2] = {-1, -1};
// Signals recorded that the loop has not read yet. Lock-free, so safe in a
// signal handler on any thread.
std::atomic<int> g_signalsUnread{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSessionSignal(int sig) {
  const int savedErrno = errno;
  if (g_signalsUnread.fetch_add(1) > 0) {
    // The loop has not taken the previous one: the application is not
    // responding, so let the signal end it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  } else {
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

std::uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const std::vector<String> kDefaultSettingsFiles = {"/etc/localtime", "/etc/timezone", "/etc/locale.conf",
                                                   "/etc/default/locale"};

}  // namespace

struct TApplication::Loop {
  std::mutex lock;
  std::deque<TMsg> queue;
  int wakeFd = -1;
  int inotifyFd = -1;
  // Watched directories and the file names in them that count.
  struct Watch {
    int wd;
    String dir;
    std::vector<String> names;
  };
  std::vector<Watch> watches;
  std::vector<String> settingsFiles = kDefaultSettingsFiles;
  bool initialized = false;

  Loop() { wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Loop() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (inotifyFd >= 0) ::close(inotifyFd);
  }
  void Wake() const {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }
  void Post(const TMsg& m) {
    {
      std::lock_guard g(lock);
      queue.push_back(m);
    }
    Wake();
  }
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

  // In a child after fork: its own descriptors, so that parent and child
  // neither wake nor read each other. System calls only (no allocation).
  void ReopenAfterFork() {
    if (wakeFd >= 0) {
      ::close(wakeFd);
      wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (inotifyFd < 0) return;
    ::close(inotifyFd);
    inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    for (Watch& w : watches)
      w.wd = inotifyFd < 0 ? -1
                           : ::inotify_add_watch(inotifyFd, w.dir.c_str(),
                                                 IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB);
  }

  void WatchSettings() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    watches.clear();
    inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0) return;  // no settings messages without inotify
    for (const String& path : settingsFiles) {
      const std::filesystem::path p(path);
      const String dir = p.has_parent_path() ? p.parent_path().string() : String(".");
      const String name = p.filename().string();
      auto it = std::find_if(watches.begin(), watches.end(), [&](const Watch& w) { return w.dir == dir; });
      if (it == watches.end()) {
        const int wd = ::inotify_add_watch(inotifyFd, dir.c_str(),
                                           IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB);
        if (wd < 0) continue;  // a missing directory simply cannot change
        watches.push_back({wd, dir, {}});
        it = std::prev(watches.end());
      }
      it->names.push_back(name);
    }
  }

  // True when a watched settings file changed since the last call.
  bool SettingsChanged() {
    if (inotifyFd < 0) return false;
    bool changed = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        const String name = ev->len ? String(ev->name) : String();
        for (const Watch& w : watches)
          if (w.wd == ev->wd && std::find(w.names.begin(), w.names.end(), name) != w.names.end()) changed = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return changed;
  }
};

namespace {
TApplication::Loop* g_loop = nullptr;

// A forked child gets its own signal pipe and loop descriptors: otherwise a
// signal recorded in one process would be read as the other's.
extern "C" void ReopenInChild() {
  if (g_signalPipe[0] >= 0) {
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
  }
  g_signalsUnread.store(0);
  if (g_loop) g_loop->ReopenAfterFork();
}
}  // namespace

// ---------------------------------------------------------------------------

VOZEZ_IMPLEMENT_CLASS(TApplication, TComponent)

TApplication::TApplication(TComponent* owner)
    : TComponent(owner), handle_(0x10000000), loop_(std::make_unique<Loop>()) {
  title_ = ChangeFileExt(ExtractFileName(ExeName()), "");
  // A call queued for the main thread wakes the loop's idle wait.
  Loop* loop = loop_.get();
  SetWakeMainThread([loop] { loop->Wake(); });
  g_loop = loop;
  ::pthread_atfork(nullptr, nullptr, ReopenInChild);
}

TApplication::~TApplication() {
  if (g_loop == loop_.get()) g_loop = nullptr;
  SetWakeMainThread({});
  DestroyComponents();
}

String TApplication::ExeName() const {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return args_.empty() ? String() : args_[0];
  return String(buf, static_cast<std::size_t>(n));
}

void TApplication::SetCommandLine(std::vector<String> args) {
  args_ = std::move(args);
  argsSet_ = true;
}

int TApplication::ParamCount() const {
  if (!argsSet_) {
    auto* self = const_cast<TApplication*>(this);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    String all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\0', start);
      if (end == String::npos) end = all.size();
      self->args_.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    self->argsSet_ = true;
  }
  return args_.empty() ? 0 : static_cast<int>(args_.size()) - 1;
}

String TApplication::ParamStr(int i) const {
  const int count = ParamCount();
  if (i == 0) return ExeName();
  if (i < 0 || i > count) return {};
  return args_[static_cast<std::size_t>(i)];
}

// ---------------------------------------------------------------------------
// Hooks and exceptions

void TApplication::HookMainWindow(TWindowHook hook) {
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
  if (loop_->initialized) return;
  loop_->initialized = true;
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa{};
    sa.sa_handler = OnSessionSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
  }
  loop_->WatchSettings();
}

void TApplication::SetSettingsFiles(std::vector<String> paths) {
  loop_->settingsFiles = std::move(paths);
  if (loop_->initialized) loop_->WatchSettings();
}

void TApplication::PumpSources() {
  if (g_signalPipe[0] >= 0) {
    char buf[64];
    ssize_t n;
    while ((n = ::read(g_signalPipe[0], buf, sizeof buf)) > 0) {
      g_signalsUnread.fetch_sub(static_cast<int>(n));
      for (ssize_t i = 0; i < n; ++i) PostMessage(WM_ENDSESSION, 1, 0);
    }
  }
  if (loop_->SettingsChanged()) {
    ::tzset();
    PostMessage(WM_SETTINGCHANGE, 0, 0);
  }
  ui::Current().DispatchEvents();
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
  if (hwnd != app->Handle() && !TWinControl::FromHandle(hwnd)) return false;
  TMsg m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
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
      if (m.WParam & 0xFFFF) Terminate();
      break;
    case WM_QUERYENDSESSION: m.Result = 1; break;
    case WM_ACTIVATEAPP:
      if (m.WParam && !active_) {
        active_ = true;
        onActivate_(this);
      } else if (!m.WParam && active_) {
        active_ = false;
        onDeactivate_(this);
      }
      break;
    case WM_SYSCOMMAND:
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
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  try {
    bool handled = false;
    onMessage_(msg, handled);
    if (!handled) Dispatch(msg);
  } catch (...) {
    SafeHandleException(this);
  }
  return true;
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::Idle() {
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

void TApplication::Terminate() { PostMessage(WM_QUIT, 0, 0); }

bool TApplication::WaitMessage(int timeoutMs) {
  Initialize();
  if (!loop_->Empty()) return true;
  pollfd fds[4];
  int n = 0;
  for (int fd : {loop_->wakeFd, g_signalPipe[0], loop_->inotifyFd, ui::Current().EventFd()})
    if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
  int r;
  do r = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
  while (r < 0 && errno == EINTR);
  if (r > 0 && loop_->wakeFd >= 0) {
    std::uint64_t count;
    [[maybe_unused]] auto got = ::read(loop_->wakeFd, &count, sizeof count);
  }
  return r > 0;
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
  onShowHint_(hintStr, canShow, info);
  if (!canShow) return false;
  ui::Current().ShowHint(*control, hintStr);
  return true;
}

bool TApplication::HelpCommand(std::uint16_t command, std::intptr_t data) {
  bool callHelp = true;
  return onHelp_ ? onHelp_(command, data, callHelp) : false;
}

bool TApplication::HelpContext(int context) { return HelpCommand(HELP_CONTEXT, context); }

int TApplication::MessageBox(const String& text, const String& caption, std::uint32_t flags) {
  TMsgDlgButtons buttons;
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
  static TApplication* app = new TApplication(nullptr);
  return app;
}

}  // namespace vozez
