#include "applog/LogApp.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vozez {

// ---------------------------------------------------------------------------
// TQZAppLog

namespace {

// The components whose handlers are installed, in activation order. Main
// thread only.
std::vector<TQZAppLog*>& Installed() {
  static std::vector<TQZAppLog*>* list = new std::vector<TQZAppLog*>;
  return *list;
}

TWindowHook HookOf(TQZAppLog* log) { return TWindowHook::Bind<&TQZAppLog::MessageHook>(log); }

// Calls the kept handler, then the component's event, with the same
// arguments; var arguments are passed on as the same objects. Both are
// copied first, so nothing of the component is read after a handler ran.
template <class Ev, class... A>
void Chain(Ev kept, Ev own, A&... args) {
  kept(args...);
  own(args...);
}

}  // namespace

const TClassInfo& TQZAppLog::StaticClass() {
  using P = TProp<TQZAppLog>;
  using C = TQZAppLog;
  static const TClassInfo info(
      "TQZAppLog", &TQZLogBase::StaticClass(), Constructor<TQZAppLog>(), nullptr,
      {P::Event<TNotifyEvent>("OnActivate", &C::OnActivate, &C::SetOnActivate),
       P::Event<TNotifyEvent>("OnDeactivate", &C::OnDeactivate, &C::SetOnDeactivate),
       P::Event<TExceptionEvent>("OnException", &C::OnException, &C::SetOnException),
       P::Event<TIdleEvent>("OnIdle", &C::OnIdle, &C::SetOnIdle),
       P::Event<THelpEvent>("OnHelp", &C::OnHelp, &C::SetOnHelp),
       P::Event<TNotifyEvent>("OnHint", &C::OnHint, &C::SetOnHint),
       P::Event<TMessageEvent>("OnMessage", &C::OnMessage, &C::SetOnMessage),
       P::Event<TNotifyEvent>("OnMinimize", &C::OnMinimize, &C::SetOnMinimize),
       P::Event<TNotifyEvent>("OnRestore", &C::OnRestore, &C::SetOnRestore),
       P::Event<TShowHintEvent>("OnShowHint", &C::OnShowHint, &C::SetOnShowHint),
       P::Event<TNotifyEvent>("OnSettingsChanged", &C::OnSettingsChanged, &C::SetOnSettingsChanged),
       P::Event<TNotifyEvent>("OnActiveControlChange", &C::OnActiveControlChange, &C::SetOnActiveControlChange),
       P::Event<TNotifyEvent>("OnActiveFormChange", &C::OnActiveFormChange, &C::SetOnActiveFormChange)},
      {});
  return info;
}

TQZAppLog::TQZAppLog(TComponent* AOwner) : TQZLogBase(AOwner) { SetActive(true); }

TQZAppLog::~TQZAppLog() { TQZAppLog::SetActive(false); }

void TQZAppLog::SetActive(bool Value) {
  if (Value == Active()) return;
  TQZLogBase::SetActive(Value);
  if (HasState(csDesigning)) return;
  if (Value)
    Install();
  else
    Uninstall();
}

template <class F>
void TQZAppLog::ForEachKept(F f) {
  f(FoldOnActivate, TNotifyEvent::Bind<&TQZAppLog::DoActivate>(this));
  f(FoldOnDeactivate, TNotifyEvent::Bind<&TQZAppLog::DoDeactivate>(this));
  f(FoldOnException, TExceptionEvent::Bind<&TQZAppLog::DoException>(this));
  f(FoldOnIdle, TIdleEvent::Bind<&TQZAppLog::DoIdle>(this));
  f(FoldOnHelp, THelpEvent::Bind<&TQZAppLog::DoHelp>(this));
  f(FoldOnHint, TNotifyEvent::Bind<&TQZAppLog::DoHint>(this));
  f(FoldOnMessage, TMessageEvent::Bind<&TQZAppLog::DoMessage>(this));
  f(FoldOnMinimize, TNotifyEvent::Bind<&TQZAppLog::DoMinimize>(this));
  f(FoldOnRestore, TNotifyEvent::Bind<&TQZAppLog::DoRestore>(this));
  f(FoldOnShowHint, TShowHintEvent::Bind<&TQZAppLog::DoShowHint>(this));
  f(FoldOnActiveControlChange, TNotifyEvent::Bind<&TQZAppLog::DoActiveControlChange>(this));
  f(FoldOnActiveFormChange, TNotifyEvent::Bind<&TQZAppLog::DoActiveFormChange>(this));
}

void TQZAppLog::Install() {
  TApplication* app = Application();
  app->HookMainWindow(HookOf(this));

  FoldOnActivate = app->OnActivate();
  FoldOnDeactivate = app->OnDeactivate();
  FoldOnException = app->OnException();
  FoldOnIdle = app->OnIdle();
  FoldOnHelp = app->OnHelp();
  FoldOnHint = app->OnHint();
  FoldOnMessage = app->OnMessage();
  FoldOnMinimize = app->OnMinimize();
  FoldOnRestore = app->OnRestore();
  FoldOnShowHint = app->OnShowHint();
  app->SetOnActivate(TNotifyEvent::Bind<&TQZAppLog::DoActivate>(this));
  app->SetOnDeactivate(TNotifyEvent::Bind<&TQZAppLog::DoDeactivate>(this));
  app->SetOnException(TExceptionEvent::Bind<&TQZAppLog::DoException>(this));
  app->SetOnIdle(TIdleEvent::Bind<&TQZAppLog::DoIdle>(this));
  app->SetOnHelp(THelpEvent::Bind<&TQZAppLog::DoHelp>(this));
  app->SetOnHint(TNotifyEvent::Bind<&TQZAppLog::DoHint>(this));
  app->SetOnMessage(TMessageEvent::Bind<&TQZAppLog::DoMessage>(this));
  app->SetOnMinimize(TNotifyEvent::Bind<&TQZAppLog::DoMinimize>(this));
  app->SetOnRestore(TNotifyEvent::Bind<&TQZAppLog::DoRestore>(this));
  app->SetOnShowHint(TShowHintEvent::Bind<&TQZAppLog::DoShowHint>(this));

  if (TScreen* screen = Screen()) {
    FoldOnActiveControlChange = screen->OnActiveControlChange();
    FoldOnActiveFormChange = screen->OnActiveFormChange();
    screen->SetOnActiveControlChange(TNotifyEvent::Bind<&TQZAppLog::DoActiveControlChange>(this));
    screen->SetOnActiveFormChange(TNotifyEvent::Bind<&TQZAppLog::DoActiveFormChange>(this));
  }

  ForEachKept([this](auto& kept, auto own) {
    // Our own handler found in place (kept by someone and put back) would
    // call itself without end: keep nothing instead.
    if (kept == own) kept = nullptr;
    // A component whose handler we keep tells us when it is freed.
    if (auto* c = dynamic_cast<TComponent*>(kept.Data()); c && c != this) FreeNotification(c);
  });
  Installed().push_back(this);
}

void TQZAppLog::Uninstall() {
  TApplication* app = Application();
  app->UnhookMainWindow(HookOf(this));

  app->SetOnActivate(FoldOnActivate);
  app->SetOnDeactivate(FoldOnDeactivate);
  app->SetOnException(FoldOnException);
  app->SetOnIdle(FoldOnIdle);
  app->SetOnHelp(FoldOnHelp);
  app->SetOnHint(FoldOnHint);
  app->SetOnMessage(FoldOnMessage);
  app->SetOnMinimize(FoldOnMinimize);
  app->SetOnRestore(FoldOnRestore);
  app->SetOnShowHint(FoldOnShowHint);

  if (TScreen* screen = Screen()) {
    screen->SetOnActiveControlChange(FoldOnActiveControlChange);
    screen->SetOnActiveFormChange(FoldOnActiveFormChange);
  }

  auto& installed = Installed();
  installed.erase(std::remove(installed.begin(), installed.end(), this), installed.end());
  for (TQZAppLog* later : installed) later->Unlink(*this);
}

void TQZAppLog::Unlink(TQZAppLog& gone) {
  std::vector<std::pair<TMethod, TMethod>> replace;  // gone's handler -> what gone kept
  gone.ForEachKept([&](auto& kept, auto own) { replace.emplace_back(own.Method(), kept.Method()); });
  ForEachKept([&](auto& kept, auto) {
    for (const auto& [handler, keptByGone] : replace)
      if (kept.Method() == handler) {
        kept = std::remove_reference_t<decltype(kept)>::FromMethod(keptByGone);
        break;
      }
  });
}

void TQZAppLog::Notification(TComponent* AComponent, TOperation Operation) {
  TQZLogBase::Notification(AComponent, Operation);
  // Only a component that is really going away: one merely moved to another
  // owner keeps its handlers.
  if (Operation != TOperation::opRemove || !AComponent || !AComponent->HasState(csDestroying)) return;
  ForEachKept([AComponent](auto& kept, auto) {
    if (kept.Data() == AComponent) kept = nullptr;
  });
}

// ---------------------------------------------------------------------------
// The installed handlers

void TQZAppLog::DoActivate(TObject* Sender) { Chain(FoldOnActivate, FOnActivate, Sender); }

void TQZAppLog::DoDeactivate(TObject* Sender) { Chain(FoldOnDeactivate, FOnDeactivate, Sender); }

void TQZAppLog::DoException(TObject* Sender, Exception& E) {
  Chain(FoldOnException, FOnException, Sender, E);
  Application()->ShowException(E);
}

void TQZAppLog::DoIdle(TObject* Sender, bool& Done) { Chain(FoldOnIdle, FOnIdle, Sender, Done); }

bool TQZAppLog::DoHelp(std::uint16_t Command, std::intptr_t Data, bool& CallHelp) {
  const THelpEvent kept = FoldOnHelp;
  const THelpEvent own = FOnHelp;
  bool result = false;
  if (own) result = own(Command, Data, CallHelp);
  if (kept) result = kept(Command, Data, CallHelp);
  return result;
}

void TQZAppLog::DoHint(TObject* Sender) { Chain(FoldOnHint, FOnHint, Sender); }

void TQZAppLog::DoMessage(TMsg& Msg, bool& Handled) { Chain(FoldOnMessage, FOnMessage, Msg, Handled); }

void TQZAppLog::DoMinimize(TObject* Sender) { Chain(FoldOnMinimize, FOnMinimize, Sender); }

void TQZAppLog::DoRestore(TObject* Sender) { Chain(FoldOnRestore, FOnRestore, Sender); }

void TQZAppLog::DoShowHint(String& HintStr, bool& CanShow, THintInfo& HintInfo) {
  Chain(FoldOnShowHint, FOnShowHint, HintStr, CanShow, HintInfo);
}

void TQZAppLog::DoActiveControlChange(TObject* Sender) {
  Chain(FoldOnActiveControlChange, FOnActiveControlChange, Sender);
}

void TQZAppLog::DoActiveFormChange(TObject* Sender) { Chain(FoldOnActiveFormChange, FOnActiveFormChange, Sender); }

// ---------------------------------------------------------------------------
// The window hook

bool TQZAppLog::MessageHook(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ENDSESSION:
      if ((Message.WParam & 0xFFFF) != 0) Halt();
      break;
    case WM_SETTINGCHANGE:
      if (const TNotifyEvent handler = FOnSettingsChanged) {
        try {
          handler(this);
        } catch (...) {
          Application()->HandleException(this);
        }
      }
      break;
    default:
      break;
  }
  return false;
}

// Form files name this class; it is known from start-up. The library's users
// are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_LogApp() {
  static const bool registered = (RegisterClass(&TQZAppLog::StaticClass()), true);
  return registered;
}
namespace {
[[maybe_unused]] const bool unitRegistered = vozez_unit_LogApp();
}  // namespace

}  // namespace vozez
