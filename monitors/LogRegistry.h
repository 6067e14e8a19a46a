// The registry change monitor: a component that watches one registry key on
// a worker thread and raises an event on the main thread for each change.
//
// TQZRegistryLog holds at most one worker (logregistry::TNotificationThread).
// When the worker is created (on the main thread, by the activation) it takes
// RootKey, Key and Options as they are then; later changes of them take
// effect at the next activation. Still on the main thread it opens the key
// for reading and asks the registry to signal its own private change event
// (never shared with another worker, closed when the worker is freed), so
// every change made after SetActive(true) has returned is reported. The
// worker waits on that event and on its stop event, with no time-out. On each signal it runs Notify on the main thread
// through TThread::Synchronize, then clears the event and asks again: a
// change made between the signal and the renewed request is not reported,
// and a handler that writes into the watched key does not trigger itself.
//
// A worker that cannot open its key ends with ERegistryNotificationError
// "Unable to open registry key" followed directly by the key path; one whose
// request is refused (a filter of no kind, or the key deleted while watched:
// the deletion is reported once first) ends with ERegistryNotificationError
// "Unable to watch registry key " followed by the key path, ": " and the
// reason. The error is the worker's fatal exception
// (Thread()->FatalException() once Thread()->Finished()); it never reaches
// the main thread, Active stays true and no event is raised any more.
//
// Threads: properties, Notify and OnRegistryNotification belong to the main
// thread. The handler may set Active false or free the component: the stop
// is applied when the handler has returned (the worker is detached from the
// component and ends by itself). An exception raised by the handler goes to
// Application()->HandleException with the component as Sender, and watching
// goes on. A component read from a form file with Active true starts its
// worker in Loaded, with the key read from the file.
#pragma once

#include <exception>
#include <memory>

#include "host/Registry.h"
#include "host/Threads.h"
#include "logcore/LogBase.h"
#include "monitors/MonitorThread.h"
#include "platform/Events.h"

namespace vozez {

/// A kind of change; roWatchSubFolders makes the watch cover the subtree.
enum TRegistryNotificationOption { roName, roAttributes, roLastSet, roSecurity, roWatchSubFolders };
extern const TEnumInfo kRegistryNotificationOption;
using TRegistryNotificationOptions = TSet<TRegistryNotificationOption>;

/// The worker's fatal error (see the header).
VOZEZ_EXCEPTION(ERegistryNotificationError, Exception);

/// The message prefix of a key that cannot be opened.
extern const char* const kRegistryOpenError;
/// The default of Key.
extern const char* const kDefaultRegistryKey;

class TQZRegistryLog;

namespace logregistry {

/// The worker of one TQZRegistryLog. Created and deleted on the main thread
/// by its component; it reaches the component only through Notify on the
/// main thread.
class TNotificationThread : public TMonitorThread {
  VOZEZ_CLASS(TNotificationThread, TMonitorThread)
 public:
  /// Takes the owner's RootKey, Key and Options, makes the change and stop
  /// events, and starts the worker.
  explicit TNotificationThread(TQZRegistryLog* Owner);
  /// Stops the worker, waits for it, then closes the key and the events.
  ~TNotificationThread() override;

 protected:
  void Execute() override;
  void Wake() override;

 private:
  /// Asks for the next change; raises ERegistryNotificationError when
  /// refused.
  void Request();
  /// Main thread, inside Synchronize: the owner's Notify.
  void Notify();

  TQZRegistryLog* const FOwner;  // reached only through Owner() on the main thread
  const HKEY FRootKey;
  const String FKey;
  const bool FSubtree;
  const std::uint32_t FFilter;
  std::unique_ptr<TRegistry> FRegInstance;  // the worker's while it runs
  platform::HANDLE FChange;                 // manual-reset, this worker's own
  platform::HANDLE FStop;                   // manual-reset
  std::exception_ptr FStartError;           // what opening or asking raised
};

}  // namespace logregistry

/// Watches Key below RootKey for the kinds of change in Options and raises
/// OnRegistryNotification on the main thread for each. Writes nothing to its
/// log file by itself. Main thread only.
class TQZRegistryLog : public TQZLogBase {
  VOZEZ_CLASS(TQZRegistryLog, TQZLogBase)
 public:
  /// RootKey HKEY_LOCAL_MACHINE, Key kDefaultRegistryKey, Options [roName,
  /// roAttributes], inactive.
  explicit TQZRegistryLog(TComponent* AOwner);
  /// Stops and frees the worker.
  ~TQZRegistryLog() override;

  /// Stores the flag. True starts the worker when none runs (a running one
  /// is kept), unless the component is being loaded (then Loaded starts it).
  /// False stops and frees the worker. Activation itself never fails; see
  /// the header for the worker's errors.
  void SetActive(bool Value) override;

  /// The root below which Key is opened. Default HKEY_LOCAL_MACHINE. Stored
  /// in form files as the unsigned pointer-wide number.
  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY Value) { FRootKey = Value; }
  /// The watched key's path below RootKey.
  const String& Key() const { return FKey; }
  void SetKey(const String& Value) { FKey = Value; }
  /// The kinds to watch; always stored.
  TRegistryNotificationOptions Options() const { return FOptions; }
  void SetOptions(TRegistryNotificationOptions Value) { FOptions = Value; }
  TNotifyEvent OnRegistryNotification() const { return FOnRegistryNotification; }
  void SetOnRegistryNotification(TNotifyEvent Value) { FOnRegistryNotification = Value; }

  /// Calls OnRegistryNotification(this) when active and assigned.
  virtual void Notify();

  /// The running worker (possibly finished with its fatal error), or null.
  logregistry::TNotificationThread* Thread() const { return FThread.get(); }

  /// Starts the worker of a component read with Active true.
  void Loaded() override;

 private:
  std::unique_ptr<logregistry::TNotificationThread> FThread;
  HKEY FRootKey;
  String FKey;
  TRegistryNotificationOptions FOptions;
  TNotifyEvent FOnRegistryNotification;
};

}  // namespace vozez
