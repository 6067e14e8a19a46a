#include "applog/LogApp.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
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

// ---------------------------------------------------------------------------
// The chained events

namespace {
// The object that keeps a host event: Application() or Screen() (which may
// not exist).
template <class Host>
Host* HostObject() {
  if constexpr (std::is_same_v<Host, TApplication>)
    return Application();
  else
    return Screen();
}

enum class Order { KeptFirst, OwnFirst };
}  // namespace

struct TQZAppLog::Chain {
  // One chained event: the host object's event (getter and setter), the
  // component's own event, the order of the two calls, and whether the
  // exception is shown after them.
  template <class Ev, class Host, Ev (Host::*Get)() const, void (Host::*Set)(Ev), Ev TQZAppLog::*Own,
            Order O = Order::KeptFirst, bool ShowsException = false>
  struct Row {
    using Event = Ev;
    using HostType = Host;
    static constexpr auto get = Get;
    static constexpr auto set = Set;
    static constexpr auto own = Own;
    static constexpr Order order = O;
    static constexpr bool showsException = ShowsException;
  };
  using A = TApplication;
  using S = TScreen;
  using C = TQZAppLog;
  // The table. Its order is that of FKept.
  using Rows = std::tuple<
      Row<TNotifyEvent, A, &A::OnActivate, &A::SetOnActivate, &C::FOnActivate>,
      Row<TNotifyEvent, A, &A::OnDeactivate, &A::SetOnDeactivate, &C::FOnDeactivate>,
      Row<TExceptionEvent, A, &A::OnException, &A::SetOnException, &C::FOnException, Order::KeptFirst, true>,
      Row<TIdleEvent, A, &A::OnIdle, &A::SetOnIdle, &C::FOnIdle>,
      Row<THelpEvent, A, &A::OnHelp, &A::SetOnHelp, &C::FOnHelp, Order::OwnFirst>,
      Row<TNotifyEvent, A, &A::OnHint, &A::SetOnHint, &C::FOnHint>,
      Row<TMessageEvent, A, &A::OnMessage, &A::SetOnMessage, &C::FOnMessage>,
      Row<TNotifyEvent, A, &A::OnMinimize, &A::SetOnMinimize, &C::FOnMinimize>,
      Row<TNotifyEvent, A, &A::OnRestore, &A::SetOnRestore, &C::FOnRestore>,
      Row<TShowHintEvent, A, &A::OnShowHint, &A::SetOnShowHint, &C::FOnShowHint>,
      Row<TNotifyEvent, S, &S::OnActiveControlChange, &S::SetOnActiveControlChange, &C::FOnActiveControlChange>,
      Row<TNotifyEvent, S, &S::OnActiveFormChange, &S::SetOnActiveFormChange, &C::FOnActiveFormChange>>;
  static constexpr std::size_t kCount = std::tuple_size_v<Rows>;
  template <std::size_t I>
  using RowAt = std::tuple_element_t<I, Rows>;
  template <std::size_t I>
  using EventAt = typename RowAt<I>::Event;

  template <std::size_t I>
  static constexpr bool KeptTypeMatches() {
    return std::is_same_v<std::tuple_element_t<I, decltype(C::FKept)>, EventAt<I>>;
  }
  template <std::size_t... I>
  static constexpr bool AllKeptTypesMatch(std::index_sequence<I...>) {
    return (KeptTypeMatches<I>() && ...);
  }

  // The kept handlers match the table (checked where the class is complete).
  static constexpr void CheckKept() {
    static_assert(kCount == std::tuple_size_v<decltype(C::FKept)>, "one kept handler per row");
    static_assert(AllKeptTypesMatch(std::make_index_sequence<kCount>()), "each kept handler has its row's type");
  }

  // The handler of row I bound to `log`.
  template <class Ev>
  struct Binder;
  template <class R, class... Args>
  struct Binder<TEvent<R(Args...)>> {
    template <std::size_t I>
    static TEvent<R(Args...)> Bind(TQZAppLog* log) {
      return TEvent<R(Args...)>::template Bind<&TQZAppLog::Relay<I, R, Args...>>(log);
    }
  };
  template <std::size_t I>
  static EventAt<I> Handler(TQZAppLog* log) {
    return Binder<EventAt<I>>::template Bind<I>(log);
  }

  // Calls f(row index, kept handler, own installed handler) for every row.
  template <class F, std::size_t... I>
  static void ForEach(TQZAppLog& log, F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>(), std::get<I>(log.FKept), Handler<I>(&log)), ...);
  }
  template <class F>
  static void ForEach(TQZAppLog& log, F&& f) {
    ForEach(log, std::forward<F>(f), std::make_index_sequence<kCount>());
  }
};

template <std::size_t I, class R, class... A>
R TQZAppLog::Relay(A... args) {
  using Row = Chain::RowAt<I>;
  // Both are copied first, so nothing of the component is read after a
  // handler ran; var arguments are passed on as the same objects.
  const auto kept = std::get<I>(FKept);
  const auto own = this->*Row::own;
  if constexpr (Row::order == Order::OwnFirst) {
    R result{};
    if (own) result = own(args...);
    if (kept) result = kept(args...);
    return result;
  } else {
    kept(args...);
    own(args...);
    if constexpr (Row::showsException) Application()->ShowException(std::get<1>(std::tie(args...)));
  }
}

void TQZAppLog::Install() {
  Application()->HookMainWindow(HookOf(this));
  Chain::ForEach(*this, [](auto row, auto& kept, auto own) {
    using Row = Chain::RowAt<decltype(row)::value>;
    auto* host = HostObject<typename Row::HostType>();
    if (!host) return;
    kept = (host->*Row::get)();
    (host->*Row::set)(own);
  });
  Chain::ForEach(*this, [this](auto, auto& kept, auto own) {
    // Our own handler found in place (kept by someone and put back) would
    // call itself without end: keep nothing instead.
    if (kept == own) kept = nullptr;
    // A component whose handler we keep tells us when it is freed.
    if (auto* c = dynamic_cast<TComponent*>(kept.Data()); c && c != this) FreeNotification(c);
  });
  Installed().push_back(this);
}

void TQZAppLog::Uninstall() {
  Application()->UnhookMainWindow(HookOf(this));
  Chain::ForEach(*this, [](auto row, auto& kept, auto) {
    using Row = Chain::RowAt<decltype(row)::value>;
    if (auto* host = HostObject<typename Row::HostType>()) (host->*Row::set)(kept);
  });
  auto& installed = Installed();
  installed.erase(std::remove(installed.begin(), installed.end(), this), installed.end());
  for (TQZAppLog* later : installed) later->Unlink(*this);
}

void TQZAppLog::Unlink(TQZAppLog& gone) {
  Chain::ForEach(*this, [&gone](auto row, auto& kept, auto) {
    constexpr std::size_t i = decltype(row)::value;
    if (kept == Chain::Handler<i>(&gone)) kept = std::get<i>(gone.FKept);
  });
}

void TQZAppLog::Notification(TComponent* AComponent, TOperation Operation) {
  TQZLogBase::Notification(AComponent, Operation);
  // Only a component that is really going away: one merely moved to another
  // owner keeps its handlers.
  if (Operation != TOperation::opRemove || !AComponent || !AComponent->HasState(csDestroying)) return;
  Chain::ForEach(*this, [AComponent](auto, auto& kept, auto) {
    if (kept.Data() == AComponent) kept = nullptr;
  });
}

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
