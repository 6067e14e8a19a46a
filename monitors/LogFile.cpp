/*
 * Watches a folder through platform change-notification handles and reports each change to the
 * owning TQZFileLog's OnFileNotification handler. TQZFileLog holds Folder and Options, creates the
 * worker once it is active and not loading, and calls Reset whenever either property changes. The
 * worker keeps a handle table guarded by FTableLock, plus a generation counter and a wake event.
 * Execute copies the table under the lock, waits on the wake event and the handles, and passes the
 * signalled kind to the main thread through Synchronize.
 */
#include "monitors/LogFile.h"

#include <cerrno>
#include <span>

#include "platform/ChangeNotify.h"

namespace vozez {

namespace p = platform;

const TEnumInfo kFileNotificationOption{
    "TFileNotificationOption",
    {"foFile", "foFolder", "foAttributes", "foSize", "foTime", "foWatchSubFolders"}};

const char* const kFileNotificationError = "Could not allocate notification object";

VOZEZ_IMPLEMENT_CLASS(EFileNotificationError, Exception)

EFileNotificationError::EFileNotificationError(int errorCode)
    : Exception(String(kFileNotificationError) + ": " + SysErrorMessage(errorCode)),
      errorCode_(errorCode) {}

namespace {
// The change filter of each kind, in slot order.
struct KindRow {
  TFileNotificationOption option;
  std::uint32_t filter;
};
// foWatchSubFolders has no row: it sets the subtree flag of every handle rather than adding one.
constexpr KindRow kKinds[] = {
    {foFile, p::FILE_NOTIFY_CHANGE_FILE_NAME},
    {foFolder, p::FILE_NOTIFY_CHANGE_DIR_NAME},
    {foAttributes, p::FILE_NOTIFY_CHANGE_ATTRIBUTES},
    {foSize, p::FILE_NOTIFY_CHANGE_SIZE},
    {foTime, p::FILE_NOTIFY_CHANGE_LAST_WRITE},
};
}  // namespace

// ---------------------------------------------------------------------------
// The worker

namespace logfile {

VOZEZ_IMPLEMENT_CLASS(TNotificationThread, TMonitorThread)

TNotificationThread::TNotificationThread(TQZFileLog* Owner)
    : TMonitorThread(Owner), FOwner(Owner), FWake(p::CreateEvent(false, false)) {
  // The thread starts only after a table is built; if building fails, the event is closed and the
  // exception propagates, so no thread runs.
  try {
    Reset();
  } catch (...) {
    p::CloseHandle(FWake);
    throw;
  }
  Start();
}

TNotificationThread::~TNotificationThread() {
  // The event is signalled after Terminate so that a worker blocked in its wait wakes on slot 0
  // and sees the stop; handles are released only once it has ended.
  Terminate();
  p::SetEvent(FWake);
  TerminateAndWait();
  {
    std::lock_guard lock(FTableLock);
    ReleaseHandles();
  }
  p::CloseHandle(FWake);
}

void TNotificationThread::Reset() {
  std::lock_guard lock(FTableLock);
  // Old handles are closed, the generation is bumped and the worker is woken, all under the lock,
  // so any copy the worker holds is known to be stale.
  ReleaseHandles();
  ++FGeneration;
  p::SetEvent(FWake);  // the worker leaves its wait on the old table
  AllocateHandles();
}

int TNotificationThread::HandleCount() const {
  std::lock_guard lock(FTableLock);
  return FHandleCount;
}

TFileNotificationOption TNotificationThread::HandleFilter(int i) const {
  std::lock_guard lock(FTableLock);
  return FHandleFilters.at(static_cast<std::size_t>(i));
}

platform::HANDLE TNotificationThread::Handle(int i) const {
  std::lock_guard lock(FTableLock);
  return FHandles.at(static_cast<std::size_t>(i));
}

// Runs under FTableLock and fills slots in kKinds order with only the chosen kinds; for Options
// {foFile, foSize}, slot 0 is foFile and slot 1 is foSize.
void TNotificationThread::AllocateHandles() {
  if (!Owner()) return;
  const TFileNotificationOptions options = FOwner->Options();
  const bool subtree = options.Contains(foWatchSubFolders);
  for (const KindRow& k : kKinds) {
    if (!options.Contains(k.option)) continue;
    const p::HANDLE h = p::FindFirstChangeNotification(FOwner->Folder(), subtree, k.filter);
    if (h == p::INVALID_HANDLE_VALUE) {
      // A failed handle never enters the table.
      const int err = errno;
      ReleaseHandles();
      throw EFileNotificationError(err);
    }
    FHandleFilters[static_cast<std::size_t>(FHandleCount)] = k.option;
    FHandles[static_cast<std::size_t>(FHandleCount)] = h;
    ++FHandleCount;
  }
}

void TNotificationThread::ReleaseHandles() {
  for (int i = 0; i < FHandleCount; ++i) p::FindCloseChangeNotification(FHandles[static_cast<std::size_t>(i)]);
  FHandles.fill(0);
  FHandleFilters.fill(foFile);
  FHandleCount = 0;
}

void TNotificationThread::Execute() {
  // Slot 0 is the wake event and handle i sits at i + 1; with two handles, r = WAIT_OBJECT_0 + 2
  // gives i = 1.
  std::array<p::HANDLE, kSlots + 1> waitOn{};
  std::array<TFileNotificationOption, kSlots> filters{};
  while (!Terminated()) {
    std::size_t n;
    std::uint64_t generation;
    {
      std::lock_guard lock(FTableLock);
      n = static_cast<std::size_t>(FHandleCount);
      waitOn[0] = FWake;
      for (std::size_t i = 0; i < n; ++i) {
        waitOn[i + 1] = FHandles[i];
        filters[i] = FHandleFilters[i];
      }
      generation = FGeneration;
    }
    std::uint32_t r = p::WaitForMultipleObjects(std::span(waitOn.data(), n + 1), false, p::INFINITE);
    if (Terminated()) break;
    if (r == p::WAIT_FAILED) {
      // A handle was closed by a rebuild that started before the wait: the
      // wake event is signalled too, so the next turn takes the new table.
      bool same;
      {
        std::lock_guard lock(FTableLock);
        same = generation == FGeneration;
      }
      // When no rebuild happened, it blocks on the wake event rather than retrying a failing wait
      // at once.
      if (same) p::WaitForSingleObject(FWake, p::INFINITE);
      continue;
    }
    if (r == p::WAIT_OBJECT_0) continue;  // stop or rebuilt table
    const std::size_t i = r - p::WAIT_OBJECT_0 - 1;
    // Set before Synchronize and read by Notify on the main thread.
    FActiveFilter = filters[i];
    Synchronize([this] { Notify(); });
    if (Terminated()) break;
    std::lock_guard lock(FTableLock);
    // i indexes the copied table, so the handle is re-armed only if no rebuild replaced the table
    // meanwhile.
    if (generation == FGeneration) p::FindNextChangeNotification(FHandles[i]);
  }
}

void TNotificationThread::Notify() {
  Deliver([this] { FOwner->Notify(FActiveFilter); });
}

void TNotificationThread::Wake() { p::SetEvent(FWake); }

}  // namespace logfile

// ---------------------------------------------------------------------------
// TQZFileLog

const TClassInfo& TQZFileLog::StaticClass() {
  using P = TProp<TQZFileLog>;
  using C = TQZFileLog;
  static const TClassInfo info(
      "TQZFileLog", &TQZLogBase::StaticClass(), Constructor<TQZFileLog>(), nullptr,
      {P::Str("Folder", &C::Folder, &C::SetFolder, String()),
       P::Set<TFileNotificationOption>("Options", kFileNotificationOption, &C::Options, &C::SetOptions),
       P::Event<TFileNotifyEvent>("OnFileNotification", &C::OnFileNotification,
                                  &C::SetOnFileNotification)},
      {});
  return info;
}

TQZFileLog::TQZFileLog(TComponent* AOwner) : TQZLogBase(AOwner), FOptions{foFile, foFolder} {}

TQZFileLog::~TQZFileLog() { TMonitorThread::Release(FThread); }

void TQZFileLog::SetActive(bool Value) {
  TQZLogBase::SetActive(Value);
  if (!Value) {
    TMonitorThread::Release(FThread);
  } else if (!FThread && !HasState(csLoading)) {
    FThread = std::make_unique<logfile::TNotificationThread>(this);
  }
}

void TQZFileLog::Loaded() {
  TQZLogBase::Loaded();
  if (Active() && !FThread) FThread = std::make_unique<logfile::TNotificationThread>(this);
}

void TQZFileLog::SetFolder(const String& Value) {
  // Unchanged values return early, so the handles are not rebuilt for nothing.
  if (Value == FFolder) return;
  FFolder = Value;
  if (FThread) FThread->Reset();
}

void TQZFileLog::SetOptions(TFileNotificationOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  if (FThread) FThread->Reset();
}

void TQZFileLog::Notify(TFileNotificationOption Action) {
  // Active is checked again at delivery, so the handler gets nothing while the log is inactive.
  if (Active() && FOnFileNotification) FOnFileNotification(this, Action);
}

// Form files name this class; it is known from start-up. The library's users
// are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_LogFile() {
  // The function-local static registers the class only once, however often this is called.
  static const bool registered = (RegisterClass(&TQZFileLog::StaticClass()), true);
  return registered;
}
namespace {
// Calling it during static initialization registers the class at start-up.
[[maybe_unused]] const bool unitRegistered = vozez_unit_LogFile();
}  // namespace

}  // namespace vozez
