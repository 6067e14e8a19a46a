// The application event log: a component that puts the application's and
// the screen's global events at the disposal of one component on a form.
//
// While active, TQZAppLog takes over ten events of Application() and two of
// Screen(), keeps the handlers it found there and, on each event, calls the
// kept handler and its own published event of the same name. It also hooks
// the application window: the end of the session ends the process in an
// orderly way, and a change of system settings raises OnSettingsChanged.
//
// The component writes nothing by itself; handlers assigned to its events
// log what they want through the write operations of TQZLogBase.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "host/Forms.h"
#include "host/Messages.h"
#include "logcore/LogBase.h"

namespace vozez {

// ---------------------------------------------------------------------------
// TQZAppLog

/// Chains the application's events OnActivate, OnDeactivate, OnException,
/// OnIdle, OnHelp, OnHint, OnMessage, OnMinimize, OnRestore and OnShowHint
/// and the screen's OnActiveControlChange and OnActiveFormChange to the
/// component's events of the same names.
///
/// Call order on each event: the handler found in the host object when the
/// component was activated, then the component's event; for OnHelp the
/// component's event first, then the kept handler. Arguments passed by
/// reference (Done, CallHelp, Msg, Handled, HintStr, CanShow, HintInfo) are
/// the same objects for both, so the later one sees what the earlier one
/// changed. An exception raised by either is not caught: it reaches the
/// host's event dispatch and the later handler is not called. After both
/// OnException handlers the exception is always shown with
/// Application()->ShowException.
///
/// A new component is active at once (at run time: hooked and installed from
/// its construction). Switching it off puts the kept handlers back as they
/// were kept. Several components chain: the one activated later keeps and
/// calls the handlers of the earlier one. A component switched off while a
/// later one is still active puts back what it kept, which takes the later
/// one out of the host's events as well; the later one then keeps, in place
/// of the switched-off component's handlers, the handlers that component had
/// kept, so it never puts back handlers of a component that is off or gone.
/// A kept handler that belongs to a component that is freed is forgotten.
///
/// At design time (csDesigning) Active only changes the flag.
class TQZAppLog : public TQZLogBase {
  VOZEZ_CLASS(TQZAppLog, TQZLogBase)
 public:
  /// The log base's construction, then SetActive(true).
  explicit TQZAppLog(TComponent* AOwner);
  /// SetActive(false), then the log base's destruction.
  ~TQZAppLog() override;

  /// An unchanged value does nothing. Otherwise stores the flag and, unless
  /// designing: true hooks the application window with MessageHook, keeps the
  /// ten application handlers and the two screen handlers and installs the
  /// component's own; false removes the hook and puts the kept handlers back.
  void SetActive(bool Value) override;

  // Published events; each reads and writes its field, none has a default.
  TNotifyEvent OnActivate() const { return FOnActivate; }
  void SetOnActivate(TNotifyEvent Value) { FOnActivate = Value; }
  TNotifyEvent OnDeactivate() const { return FOnDeactivate; }
  void SetOnDeactivate(TNotifyEvent Value) { FOnDeactivate = Value; }
  TExceptionEvent OnException() const { return FOnException; }
  void SetOnException(TExceptionEvent Value) { FOnException = Value; }
  TIdleEvent OnIdle() const { return FOnIdle; }
  void SetOnIdle(TIdleEvent Value) { FOnIdle = Value; }
  THelpEvent OnHelp() const { return FOnHelp; }
  void SetOnHelp(THelpEvent Value) { FOnHelp = Value; }
  TNotifyEvent OnHint() const { return FOnHint; }
  void SetOnHint(TNotifyEvent Value) { FOnHint = Value; }
  TMessageEvent OnMessage() const { return FOnMessage; }
  void SetOnMessage(TMessageEvent Value) { FOnMessage = Value; }
  TNotifyEvent OnMinimize() const { return FOnMinimize; }
  void SetOnMinimize(TNotifyEvent Value) { FOnMinimize = Value; }
  TNotifyEvent OnRestore() const { return FOnRestore; }
  void SetOnRestore(TNotifyEvent Value) { FOnRestore = Value; }
  TShowHintEvent OnShowHint() const { return FOnShowHint; }
  void SetOnShowHint(TShowHintEvent Value) { FOnShowHint = Value; }
  /// Raised with Sender = the component when the application window gets
  /// WM_SETTINGCHANGE. An exception it raises goes to
  /// Application()->HandleException with the component as Sender.
  TNotifyEvent OnSettingsChanged() const { return FOnSettingsChanged; }
  void SetOnSettingsChanged(TNotifyEvent Value) { FOnSettingsChanged = Value; }
  TNotifyEvent OnActiveControlChange() const { return FOnActiveControlChange; }
  void SetOnActiveControlChange(TNotifyEvent Value) { FOnActiveControlChange = Value; }
  TNotifyEvent OnActiveFormChange() const { return FOnActiveFormChange; }
  void SetOnActiveFormChange(TNotifyEvent Value) { FOnActiveFormChange = Value; }

  /// The hook on the application window while active. WM_ENDSESSION with
  /// non-zero low 16 bits of WParam ends the process through Halt (the exit
  /// code in force is kept); WM_SETTINGCHANGE raises OnSettingsChanged.
  /// Always returns false, so the message goes on to the application.
  virtual bool MessageHook(TMessage& Message);

 protected:
  /// Forgets kept handlers of a component that is being freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  /// The table of the chained events (defined with the handlers): per event
  /// the host object and its event, the component's own event and the
  /// order of the calls. Install, uninstall, the kept handlers and the
  /// installed handlers are all driven by it.
  struct Chain;
  /// The handler installed for row I of the table: calls the kept handler
  /// and the component's own event in the row's order. Not meant to be
  /// called directly.
  template <std::size_t I, class R, class... A>
  R Relay(A... args);

  void Install();
  void Uninstall();
  /// `gone` was switched off: kept handlers of `gone` become what `gone` had
  /// kept.
  void Unlink(TQZAppLog& gone);

  /// The handlers found in the host objects when the component was
  /// activated, one per row of the table and of its type (checked against
  /// the table where it is defined).
  std::tuple<TNotifyEvent, TNotifyEvent, TExceptionEvent, TIdleEvent, THelpEvent, TNotifyEvent, TMessageEvent,
             TNotifyEvent, TNotifyEvent, TShowHintEvent, TNotifyEvent, TNotifyEvent>
      FKept;
  TNotifyEvent FOnActivate;
  TNotifyEvent FOnDeactivate;
  TExceptionEvent FOnException;
  TIdleEvent FOnIdle;
  THelpEvent FOnHelp;
  TNotifyEvent FOnHint;
  TMessageEvent FOnMessage;
  TNotifyEvent FOnMinimize;
  TNotifyEvent FOnRestore;
  TShowHintEvent FOnShowHint;
  TNotifyEvent FOnSettingsChanged;
  TNotifyEvent FOnActiveControlChange;
  TNotifyEvent FOnActiveFormChange;
};

}  // namespace vozez
