// The folder change monitor: a component that watches one folder on a worker
// thread and raises an event on the main thread for each change.
//
// TQZFileLog holds at most one worker (logfile::TNotificationThread). The
// worker owns one change handle (platform/ChangeNotify.h) per kind of change
// selected in Options, in the order foFile, foFolder, foAttributes, foSize,
// foTime, in a table of 8 slots, and waits on them and on its own wake event
// at once, with no time-out: an idle monitor does not wake up. Each signalled
// handle is handed to the main thread through TThread::Synchronize, which
// runs Notify there, and is re-armed afterwards; when several handles are
// signalled, the lowest slot goes first, so one change that matches several
// kinds reaches OnFileNotification once per kind, in the order above.
//
// Threads: properties, Reset, Notify and OnFileNotification belong to the
// main thread. The worker reads the handle table under its table lock only
// while it copies it and while it re-arms a handle; a Reset on the main thread
// rebuilds the table under that lock and wakes the worker, which then waits
// on the new table, and a handle of a replaced table is never re-armed.
//
// The handler may set Active false, change Folder or Options, or free the
// component: a stop or rebuild asked for inside the handler is applied when
// the handler has returned (the worker is then detached from the component
// and ends by itself), so nothing deadlocks and nothing freed is touched. An
// exception raised by the handler goes to Application()->HandleException with
// the component as Sender, and watching goes on.
//
// A component read from a form file with Active true starts its worker in
// Loaded, after Folder and Options were read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/Threads.h"
#include "logcore/LogBase.h"
#include "monitors/MonitorThread.h"
#include "platform/Events.h"

namespace vozez {

/// A kind of change; foWatchSubFolders makes every kind cover the subtree.
enum TFileNotificationOption { foFile, foFolder, foAttributes, foSize, foTime, foWatchSubFolders };
extern const TEnumInfo kFileNotificationOption;
using TFileNotificationOptions = TSet<TFileNotificationOption>;

/// OnFileNotification: Sender is the component, Action the kind of change
/// (foFile to foTime).
using TFileNotifyEvent = TEvent<void(TObject* Sender, TFileNotificationOption Action)>;

/// The message of EFileNotificationError, which is followed by ": " and the
/// system's reason.
extern const char* const kFileNotificationError;

/// A folder that cannot be watched: it does not exist, names a file, may not
/// be read, or a per-user inotify limit is reached. The message is
/// kFileNotificationError, ": " and the reason; ErrorCode() is the errno value.
class EFileNotificationError : public Exception {
  VOZEZ_CLASS(EFileNotificationError, Exception)
 public:
  explicit EFileNotificationError(int errorCode);
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

class TQZFileLog;

namespace logfile {

/// The worker of one TQZFileLog. Created, reset and deleted on the main
/// thread by its component; it reaches the component only through Notify on
/// the main thread.
class TNotificationThread : public TMonitorThread {
  VOZEZ_CLASS(TNotificationThread, TMonitorThread)
 public:
  /// Allocates the handles for the owner's Folder and Options (raising
  /// EFileNotificationError, with nothing left open, when one fails), then
  /// starts the worker.
  explicit TNotificationThread(TQZFileLog* Owner);
  /// Stops the worker, waits for it, then closes the handles.
  ~TNotificationThread() override;

  /// Main thread: closes the handles and allocates them again for the
  /// owner's current Folder and Options; the worker waits on the new table
  /// from then on. On failure the table stays empty (the worker then only
  /// waits to be stopped or reset) and EFileNotificationError is raised.
  void Reset();

  /// The handles in use and the kind that slot i watches. Any thread.
  int HandleCount() const;
  TFileNotificationOption HandleFilter(int i) const;
  /// The change handle in slot i (0 when unused). Any thread.
  platform::HANDLE Handle(int i) const;

 protected:
  void Execute() override;
  void Wake() override;

 private:
  static constexpr int kSlots = 8;
  /// Fills the table from slot 0; on failure closes what it opened and
  /// raises. Called with the table lock held.
  void AllocateHandles();
  /// Closes every handle in use and empties the table. Table lock held.
  void ReleaseHandles();
  /// Main thread, inside Synchronize: the owner's Notify.
  void Notify();

  TQZFileLog* const FOwner;  // reached only through Owner() on the main thread
  std::array<platform::HANDLE, kSlots> FHandles{};
  std::array<TFileNotificationOption, kSlots> FHandleFilters{};
  int FHandleCount = 0;
  TFileNotificationOption FActiveFilter = foFile;
  mutable std::mutex FTableLock;  // guards the table and FGeneration
  std::uint64_t FGeneration = 0;  // counts rebuilds of the table
  platform::HANDLE FWake = 0;     // auto-reset: stop or rebuilt table
};

}  // namespace logfile

/// Watches Folder for the kinds of change in Options and raises
/// OnFileNotification on the main thread for each. Writes nothing to its log
/// file by itself. Main thread only.
class TQZFileLog : public TQZLogBase {
  VOZEZ_CLASS(TQZFileLog, TQZLogBase)
 public:
  /// Options [foFile, foFolder], no folder, inactive.
  explicit TQZFileLog(TComponent* AOwner);
  /// Stops and frees the worker.
  ~TQZFileLog() override;

  /// Stores the flag. True starts the worker when none runs (a running one
  /// is kept), unless the component is being loaded (then Loaded starts it);
  /// raises EFileNotificationError when the folder cannot be watched, with
  /// Active left true and no worker. False stops and frees the worker.
  void SetActive(bool Value) override;

  /// The folder to watch. A different value (letter case counts) resets the
  /// running worker, which may raise EFileNotificationError; the value is
  /// stored first.
  const String& Folder() const { return FFolder; }
  void SetFolder(const String& Value);
  /// The kinds to watch; always stored. A different value resets the worker.
  TFileNotificationOptions Options() const { return FOptions; }
  void SetOptions(TFileNotificationOptions Value);
  TFileNotifyEvent OnFileNotification() const { return FOnFileNotification; }
  void SetOnFileNotification(TFileNotifyEvent Value) { FOnFileNotification = Value; }

  /// Calls OnFileNotification(this, Action) when active and assigned.
  virtual void Notify(TFileNotificationOption Action);

  /// The running worker, or null.
  logfile::TNotificationThread* Thread() const { return FThread.get(); }

  /// Starts the worker of a component read with Active true.
  void Loaded() override;

 private:
  std::unique_ptr<logfile::TNotificationThread> FThread;
  String FFolder;
  TFileNotificationOptions FOptions;
  TFileNotifyEvent FOnFileNotification;
};

}  // namespace vozez
