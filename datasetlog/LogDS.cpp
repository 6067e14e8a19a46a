/*
 * Implements the dataset change log. The data link forwards each of its seven notifications to
 * UpdateStatus, tagged with the matching TQZLDBTypeEvent and, for RecordChanged only, the field.
 * UpdateStatus applies the design-time, Active, event and field filters before it builds and hands
 * out the record. SetDataSource and Notification keep the free notification paired with the
 * current data source, so a source freed elsewhere detaches the link. The destructor drops that
 * pairing, then frees the link under RunGuarded before the field list.
 */
#include "datasetlog/LogDS.h"

#include "datasetlog/LogSQL.h"
#include "host/Forms.h"

namespace vozez {

// The names must stay in ordinal order, because UpdateStatus indexes Names by the event value to
// build the log text.
const TEnumInfo kQZLDBTypeEvent{"TQZLDBTypeEvent",
                                {"dbeActiveChanged", "dbeEditingChanged", "dbeDataSetChanged",
                                 "dbeDataSetScrolled", "dbeLayoutChanged", "dbeRecordChanged",
                                 "dbeUpdateData"}};

namespace {
// The default FilterEvents: the constructor uses it, and the class record stores it as the default
// value of the property.
constexpr TQZLDBTypeEvents kAllEvents = TQZLDBTypeEvents::Range(dbeUpdateData);
}

// ---------------------------------------------------------------------------
// Data link

VOZEZ_IMPLEMENT_CLASS(TLogDataLink, TDataLink)

TLogDataLink::TLogDataLink(TQZDatasetLog* ALogComponent) : FLogComponent(ALogComponent) {}

TLogDataLink::~TLogDataLink() {
  // Because the back pointer is cleared before the base destructor detaches, every notification
  // raised while detaching sees null and is dropped.
  FLogComponent = nullptr;
  // The base destructor detaches from the data source.
}

void TLogDataLink::ActiveChanged() {
  if (FLogComponent) FLogComponent->UpdateStatus(dbeActiveChanged, nullptr);
}
void TLogDataLink::DataSetChanged() {
  if (FLogComponent) FLogComponent->UpdateStatus(dbeDataSetChanged, nullptr);
}
void TLogDataLink::DataSetScrolled(int) {
  if (FLogComponent) FLogComponent->UpdateStatus(dbeDataSetScrolled, nullptr);
}
void TLogDataLink::EditingChanged() {
  if (FLogComponent) FLogComponent->UpdateStatus(dbeEditingChanged, nullptr);
}
void TLogDataLink::LayoutChanged() {
  if (FLogComponent) FLogComponent->UpdateStatus(dbeLayoutChanged, nullptr);
}
void TLogDataLink::RecordChanged(TField* Field) {
  // This is the only notification that carries a field. UpdateStatus uses it for the
  // MonitoredFields filter and appends its name and value.
  if (FLogComponent) FLogComponent->UpdateStatus(dbeRecordChanged, Field);
}
void TLogDataLink::UpdateData() {
  if (FLogComponent) FLogComponent->UpdateStatus(dbeUpdateData, nullptr);
}

// ---------------------------------------------------------------------------
// Component

const TClassInfo& TQZDatasetLog::StaticClass() {
  using P = TProp<TQZDatasetLog>;
  using C = TQZDatasetLog;
  // The function-local static builds the class record once, on the first call.
  static const TClassInfo info(
      "TQZDatasetLog", &TQZLogBase::StaticClass(), Constructor<C>(), nullptr,
      {P::Ref<TDataSource>("DataSource", &C::DataSource, &C::SetDataSource),
       P::Set<TQZLDBTypeEvent>("FilterEvents", kQZLDBTypeEvent, &C::FilterEvents, &C::SetFilterEvents, kAllEvents),
       P::Object("MonitoredFields", &C::MonitoredFields, &C::SetMonitoredFields),
       P::Event<TQZLDataChangeEvent>("OnChange", &C::OnChange, &C::SetOnChange),
       P::Event<TQZLSQLStatementEvent>("OnSQLStatement", &C::OnSQLStatement, &C::SetOnSQLStatement),
       P::Event<TQZLSaveChangeEvent>("OnSaveChange", &C::OnSaveChange, &C::SetOnSaveChange)},
      {});
  return info;
}

TQZDatasetLog::TQZDatasetLog(TComponent* AOwner)
    : TQZLogBase(AOwner),
      FDataLink(std::make_unique<TLogDataLink>(this)),
      FFilterEvents(kAllEvents),
      FMonitoredFields(std::make_unique<TStringList>()) {}

TQZDatasetLog::~TQZDatasetLog() {
  // Dropping the free notification first means the data source keeps no reference to this log once
  // it is gone.
  if (TDataSource* ds = DataSource()) RemoveFreeNotification(ds);
  RunGuarded(this, [&] { FDataLink.reset(); });
  FMonitoredFields.reset();
}

// The null test covers calls that arrive after the destructor has reset the link.
TDataSource* TQZDatasetLog::DataSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }

void TQZDatasetLog::SetDataSource(TDataSource* Value) {
  TDataSource* old = DataSource();
  // The free notification is removed only when the source really changes; setting the same source
  // again keeps it.
  if (old && old != Value) RemoveFreeNotification(old);
  FDataLink->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
  // While the log is loading from a form file, nothing is logged here.
  if (!HasState(csLoading)) UpdateStatus(dbeActiveChanged, nullptr);
}

void TQZDatasetLog::SetMonitoredFields(const TStrings* Value) {
  if (Value)
    FMonitoredFields->Assign(Value);
  else
    FMonitoredFields->Clear();
}

void TQZDatasetLog::Notification(TComponent* AComponent, TOperation Operation) {
  TQZLogBase::Notification(AComponent, Operation);
  // Only the removal of the current data source matters. The FDataLink test skips notifications
  // that arrive after the link was freed.
  if (Operation != TOperation::opRemove || !FDataLink || AComponent != DataSource()) return;
  // During teardown of either side, the detach (which logs dbeActiveChanged and may run handlers)
  // is guarded, so a handler's exception does not escape a destructor.
  if (HasState(csDestroying) || AComponent->HasState(csDestroying))
    RunGuarded(this, [&] { SetDataSource(nullptr); });
  else
    SetDataSource(nullptr);
}

void TQZDatasetLog::UpdateStatus(TQZLDBTypeEvent Event, TField* Field) {
  if (HasState(csDesigning) || !Active()) return;
  if (!FFilterEvents.Contains(Event)) return;
  // Example: with MonitoredFields {"Price"}, a RecordChanged for field "Qty" returns here, while a
  // notification without a field always passes.
  if (Field && FMonitoredFields->Count() > 0 && FMonitoredFields->IndexOf(Field->FieldName()) < 0) return;
  // The statement is built only for dbeUpdateData and only when a handler is assigned, so other
  // notifications never walk the fields.
  if (Event == dbeUpdateData && FOnSQLStatement.Assigned()) {
    // Without a dataset there is no record to describe.
    if (const TDataSet* ds = FDataLink->DataSet()) {
      const String sql = BuildSQLStatement(ds);
      if (!sql.empty()) FOnSQLStatement(this, sql);
    }
  }
  // For dbeRecordChanged, Names gives "dbeRecordChanged", which follows the date and time and a
  // blank.
  String LogText = FormatDateTime("c", Now()) + " " + kQZLDBTypeEvent.Names[Event];
  if (Field) LogText += " " + Field->FieldName() + ":" + Field->AsString();
  LogText += "\r\n";
  // OnChange may rewrite LogText; OnSaveChange then sees the rewritten text.
  FOnChange(this, Event, Field, LogText);
  bool Accept = true;
  FOnSaveChange(this, LogText, Accept);
  // An empty LogFile skips the write without an error, even when Accept stayed true.
  if (Accept && !LogFile().empty()) WriteAsString("CHANGE", LogText);
}

// Form files name this class; it is known from start-up. The library's users
// are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_LogDS() {
  // The comma expression makes RegisterClass run once, however many times the function is called.
  static const bool registered = (RegisterClass(&TQZDatasetLog::StaticClass()), true);
  return registered;
}
namespace {
// Calling the function from a namespace-scope initialiser makes this unit register the class.
[[maybe_unused]] const bool unitRegistered = vozez_unit_LogDS();
}  // namespace

}  // namespace vozez
