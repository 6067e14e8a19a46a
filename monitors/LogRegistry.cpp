/*
 * Implements the registry monitor. The worker copies the owner's key settings when it is
 * constructed, then opens the key and makes the first change request while still on the main
 * thread. Execute then loops on the stop and change events. Each change runs the owner's Notify on
 * the main thread through Synchronize, after which the change event is reset and the request
 * renewed. TQZRegistryLog creates the worker on activation or in Loaded, and frees it through
 * TMonitorThread::Release on deactivation and in its destructor.
 */
#include "monitors/LogRegistry.h"


namespace vozez {

namespace p = platform;

const TEnumInfo kRegistryNotificationOption{
    "TRegistryNotificationOption",
    {"roName", "roAttributes", "roLastSet", "roSecurity", "roWatchSubFolders"}};

const char* const kRegistryOpenError = "Unable to open registry key";
const char* const kDefaultRegistryKey = "Software\\Tervalong";

VOZEZ_IMPLEMENT_CLASS(ERegistryNotificationError, Exception)

namespace {
// The notify filter bit of each kind.
struct KindRow {
  TRegistryNotificationOption option;
  std::uint32_t filter;
};
constexpr KindRow kKinds[] = {
    {roName, p::REG_NOTIFY_CHANGE_NAME},
    {roAttributes, p::REG_NOTIFY_CHANGE_ATTRIBUTES},
    {roLastSet, p::REG_NOTIFY_CHANGE_LAST_SET},
    {roSecurity, p::REG_NOTIFY_CHANGE_SECURITY},
};

// ORs the filter bit of each selected kind. roWatchSubFolders has no row, so options holding only
// it give a filter of 0.
std::uint32_t FilterOf(TRegistryNotificationOptions options) {
  std::uint32_t f = 0;
  for (const KindRow& k : kKinds)
    if (options.Contains(k.option)) f |= k.filter;
  return f;
}
}  // namespace

// ---------------------------------------------------------------------------
// The worker

namespace logregistry {

VOZEZ_IMPLEMENT_CLASS(TNotificationThread, TMonitorThread)

TNotificationThread::TNotificationThread(TQZRegistryLog* Owner)
    : TMonitorThread(Owner),
      FOwner(Owner),
      FRootKey(Owner->RootKey()),
      FKey(Owner->Key()),
      FSubtree(Owner->Options().Contains(roWatchSubFolders)),
      FFilter(FilterOf(Owner->Options())),
      FRegInstance(std::make_unique<TRegistry>()),
      FChange(p::CreateEvent(true, false)),
      FStop(p::CreateEvent(true, false)) {
  // The key is opened and the first request made here, on the main thread,
  // so that every change after the activation is reported; a failure is
  // kept and raised by the worker.
  try {
    FRegInstance->SetRootKey(FRootKey);
    FRegInstance->SetAccess(KEY_READ);
    // The path follows the prefix directly, with no separator.
    if (!FRegInstance->OpenKey(FKey, false)) throw ERegistryNotificationError(kRegistryOpenError + FKey);
    Request();
  } catch (const ERegistryNotificationError&) {
    FStartError = std::current_exception();
  }
  // The worker starts even after a failure, so the kept error becomes its fatal exception.
  Start();
}

TNotificationThread::~TNotificationThread() {
  // The flag is set before the stop event, so a worker woken by the event sees Terminated and
  // leaves its loop.
  Terminate();
  p::SetEvent(FStop);
  TerminateAndWait();
  // Runs only after the worker has ended, so the key is never closed under a running request loop.
  FRegInstance.reset();  // closes the key, which drops a pending request
  p::CloseHandle(FChange);
  p::CloseHandle(FStop);
}

void TNotificationThread::Request() {
  // The last argument asks for an asynchronous request: the call returns at once and FChange is
  // signalled on the next change.
  const int err = p::RegNotifyChangeKeyValue(FRegInstance->CurrentKey(), FSubtree, FFilter, FChange, true);
  if (err != 0)
    throw ERegistryNotificationError("Unable to watch registry key " + FKey + ": " + SysErrorMessage(err));
}

void TNotificationThread::Execute() {
  // Rethrown on the worker thread, where it ends Execute as the thread's fatal exception.
  if (FStartError) std::rethrow_exception(FStartError);
  // FStop takes the lower slot, so when both events are signalled the wait reports the stop.
  const p::HANDLE waitOn[] = {FStop, FChange};
  while (!Terminated()) {
    const std::uint32_t r = p::WaitForMultipleObjects(waitOn, false, p::INFINITE);
    if (Terminated()) break;
    // Any result other than the change event goes back to the wait.
    if (r != p::WAIT_OBJECT_0 + 1) continue;
    Synchronize([this] { Notify(); });
    // The handler may have deactivated the component, and then the key must not be asked again.
    if (Terminated()) break;
    // Reset before the new request, so the next signal comes from that request.
    p::ResetEvent(FChange);
    Request();
  }
}

void TNotificationThread::Notify() {
  Deliver([this] { FOwner->Notify(); });
}

void TNotificationThread::Wake() { p::SetEvent(FStop); }

}  // namespace logregistry

// ---------------------------------------------------------------------------
// TQZRegistryLog

const TClassInfo& TQZRegistryLog::StaticClass() {
  using P = TProp<TQZRegistryLog>;
  using C = TQZRegistryLog;
  static const TClassInfo info(
      "TQZRegistryLog", &TQZLogBase::StaticClass(), Constructor<TQZRegistryLog>(), nullptr,
      {P::UInt("RootKey", &C::RootKey, &C::SetRootKey, static_cast<std::int64_t>(HKEY_LOCAL_MACHINE)),
       P::Str("Key", &C::Key, &C::SetKey),
       P::Set<TRegistryNotificationOption>("Options", kRegistryNotificationOption, &C::Options,
                                           &C::SetOptions),
       P::Event<TNotifyEvent>("OnRegistryNotification", &C::OnRegistryNotification,
                              &C::SetOnRegistryNotification)},
      {});
  return info;
}

TQZRegistryLog::TQZRegistryLog(TComponent* AOwner)
    : TQZLogBase(AOwner),
      FRootKey(HKEY_LOCAL_MACHINE),
      FKey(kDefaultRegistryKey),
      FOptions{roName, roAttributes} {}

TQZRegistryLog::~TQZRegistryLog() { TMonitorThread::Release(FThread); }

void TQZRegistryLog::SetActive(bool Value) {
  // The base flag is stored first; the worker is then made or freed to match it.
  TQZLogBase::SetActive(Value);
  if (!Value) {
    TMonitorThread::Release(FThread);
  } else if (!FThread && !HasState(csLoading)) {
    FThread = std::make_unique<logregistry::TNotificationThread>(this);
  }
}

void TQZRegistryLog::Loaded() {
  TQZLogBase::Loaded();
  // Runs after the form file's properties are set, so the worker takes the RootKey, Key and
  // Options that were read.
  if (Active() && !FThread) FThread = std::make_unique<logregistry::TNotificationThread>(this);
}

void TQZRegistryLog::Notify() {
  if (Active() && FOnRegistryNotification) FOnRegistryNotification(this);
}

// Form files name this class; it is known from start-up. The library's users
// are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_LogRegistry() {
  // A function-local static, so the class is registered once however often this is called.
  static const bool registered = (RegisterClass(&TQZRegistryLog::StaticClass()), true);
  return registered;
}
namespace {
// Runs the registration during static initialisation of this unit.
[[maybe_unused]] const bool unitRegistered = vozez_unit_LogRegistry();
}  // namespace

}  // namespace vozez
