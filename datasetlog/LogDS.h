// The dataset change log: follows one dataset through a data link and
// appends one "CHANGE" record per data-link notification that passes its
// filters; when the record's values are collected for posting it can hand
// the application the INSERT/UPDATE text of the pending change
// (datasetlog/LogSQL.h).
//
// For one notification the outputs come in this fixed order: OnSQLStatement
// (only for dbeUpdateData), OnChange, OnSaveChange, the write. A record is
// the local date and time (FormatDateTime "c"), a blank, the notification's
// name ("dbeRecordChanged"), for a field a blank, its name, ':' and its
// AsString, and CR LF.
//
// When each notification arrives is the data layer's (host/DB.h). Because
// data-aware controls get UpdateData before this log, a statement built at
// Post includes an edit still pending in a control. A write that fails at
// dbeUpdateData interrupts the post: the database row and the edit buffer
// stay as they were and the user can retry.
//
// Main thread only. Owns its data link and its MonitoredFields list; refers
// to its data source, which it asks for a free notification. Reading it from
// a form file needs the class registered first (RegisterClass); it is not
// registered during static initialisation, because its class record copies
// defaults of the log core that may not be initialised yet at that time.
#pragma once

#include <cstdint>
#include <memory>

#include "host/DB.h"
#include "logcore/LogBase.h"

namespace vozez {

/// The data-link notifications, in ordinal order (the names are part of
/// the log text).
enum TQZLDBTypeEvent : std::uint8_t {
  dbeActiveChanged,
  dbeEditingChanged,
  dbeDataSetChanged,
  dbeDataSetScrolled,
  dbeLayoutChanged,
  dbeRecordChanged,
  dbeUpdateData
};
extern const TEnumInfo kQZLDBTypeEvent;
/// Set of notifications, bit n for ordinal n.
using TQZLDBTypeEvents = TSet<TQZLDBTypeEvent>;

/// OnChange(Sender, State, Field, var LogText): may replace the text.
using TQZLDataChangeEvent = TEvent<void(TObject*, TQZLDBTypeEvent, TField*, String&)>;
/// OnSQLStatement(Sender, SQL).
using TQZLSQLStatementEvent = TEvent<void(TObject*, const String&)>;
/// OnSaveChange(Sender, var LogText, var Accept): may replace the text or
/// clear Accept (which starts true).
using TQZLSaveChangeEvent = TEvent<void(TObject*, String&, bool&)>;

class TQZDatasetLog;

/// The log's data link: each of the seven notifications calls the log's
/// UpdateStatus while the back pointer is set.
class TLogDataLink : public TDataLink {
  VOZEZ_CLASS(TLogDataLink, TDataLink)
 public:
  explicit TLogDataLink(TQZDatasetLog* ALogComponent);
  /// Clears the back pointer first, so detaching logs nothing.
  ~TLogDataLink() override;

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int Distance) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;

 private:
  TQZDatasetLog* FLogComponent;
};

/// The dataset change log component.
class TQZDatasetLog : public TQZLogBase {
  VOZEZ_CLASS(TQZDatasetLog, TQZLogBase)
 public:
  explicit TQZDatasetLog(TComponent* AOwner);
  /// Frees the link (silently), then the field list.
  ~TQZDatasetLog() override;

  TDataSource* DataSource() const;
  /// Attaches the link and asks `Value` for a free notification; unless
  /// loading, logs dbeActiveChanged once (the link may log its own too).
  void SetDataSource(TDataSource* Value);
  /// Which notifications are logged. Default all seven.
  TQZLDBTypeEvents FilterEvents() const { return FFilterEvents; }
  void SetFilterEvents(TQZLDBTypeEvents v) { FFilterEvents = v; }
  /// Field names whose RecordChanged is logged (empty: all; letter case
  /// ignored). Owned; the setter copies.
  TStrings* MonitoredFields() const { return FMonitoredFields.get(); }
  void SetMonitoredFields(const TStrings* Value);

  TQZLDataChangeEvent OnChange() const { return FOnChange; }
  void SetOnChange(TQZLDataChangeEvent e) { FOnChange = e; }
  TQZLSQLStatementEvent OnSQLStatement() const { return FOnSQLStatement; }
  void SetOnSQLStatement(TQZLSQLStatementEvent e) { FOnSQLStatement = e; }
  TQZLSaveChangeEvent OnSaveChange() const { return FOnSaveChange; }
  void SetOnSaveChange(TQZLSaveChangeEvent e) { FOnSaveChange = e; }

 protected:
  friend class TLogDataLink;
  /// Logs one notification (filters, statement, events, write). Nothing at
  /// design time or while Active is false. Exceptions of the handlers and of
  /// the write propagate to the data layer.
  virtual void UpdateStatus(TQZLDBTypeEvent Event, TField* Field);
  /// A removed data source detaches the link (logged). During teardown a
  /// failure goes to Application()->HandleException.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::unique_ptr<TLogDataLink> FDataLink;
  TQZLDBTypeEvents FFilterEvents;
  std::unique_ptr<TStringList> FMonitoredFields;
  TQZLDataChangeEvent FOnChange;
  TQZLSQLStatementEvent FOnSQLStatement;
  TQZLSaveChangeEvent FOnSaveChange;
};

}  // namespace vozez
