// Data access: fields, datasets, data sources and data links, and the data
// module that holds them on a form file.
//
// A dataset (TDataSet) holds the records it read when it was opened, one
// current record, and a state: dsInactive (closed), dsBrowse, dsEdit (the
// current record is being changed in an edit buffer) or dsInsert (a new
// record is being made). Descendants supply the storage through the
// Internal... hooks; TSQLiteTable and TSQLiteQuery (host/SQLiteDB.h) keep
// their records in SQLite.
//
// A data source (TDataSource) connects one dataset to any number of data
// links (TDataLink). The dataset tells its data sources what happened, and
// each data source passes it on to its links as one of seven notifications,
// in this order of virtual slots, at these moments:
//
//   ActiveChanged     the dataset opened or closed (after the change); a
//                     link's data source or a data source's dataset was
//                     changed so that the link's Active() changed; a data
//                     source that is freed detaches its links, which get it
//                     when their dataset was open
//   DataSetChanged    after Insert/Append (a new empty record), after a
//                     successful Post, after Cancel, after Delete, after
//                     Refresh: the record list or the current record's
//                     values changed as a whole
//   DataSetScrolled   after First/Next/Prior/Last/MoveBy moved to another
//                     record, with the signed distance (not sent when the
//                     current record stays the same)
//   EditingChanged    when the dataset enters dsEdit or dsInsert (Edit,
//                     Insert, Append) and when it leaves it (Post, Cancel,
//                     Close, Delete of a record in insert state)
//   LayoutChanged     a field's DisplayLabel or Visible changed
//   RecordChanged     a field of the current record was given a value
//                     (TField::SetValue and the As... setters), with that
//                     field
//   UpdateData        at the start of Post, before anything is written: the
//                     links of data-aware controls (ControlLink() true) first,
//                     then every other link; a link writes a pending edit into
//                     its field here. An exception raised here stops the post:
//                     nothing is written and the dataset stays in its state
//
// Navigation while editing posts the record first. An exception raised by a
// link propagates to the caller of the dataset operation. Exceptions raised
// while a data source or dataset is being destroyed go to
// Application()->HandleException instead of leaving the destructor.
//
// Main thread only. A dataset owns its fields and its records; data sources
// and links refer to datasets and data sources without owning them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/Classes.h"
#include "host/SysUtils.h"
#include "host/Variants.h"

namespace vozez {

VOZEZ_EXCEPTION(EDatabaseError, Exception);

class TDataSet;
class TDataSource;
class TDataLink;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
extern const TEnumInfo kDataSetStateInfo;

/// Kinds of field.
enum TFieldType { ftString, ftInteger, ftFloat, ftBoolean, ftDateTime, ftMemo, ftBlob };
extern const TEnumInfo kFieldTypeInfo;

/// ISO-8601 text of a date-time: "YYYY-MM-DD HH:MM:SS", with ".mmm" when
/// there are milliseconds.
String DateTimeToIso(TDateTime dt);
/// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" (or with 'T'); false for
/// anything else.
bool TryIsoToDateTime(std::string_view s, TDateTime& dt);

/// `s` in double quotation marks with every quotation mark inside doubled:
/// an SQL identifier, or a token that no text can end early.
String DoubleQuoted(std::string_view s);
/// Appends DoubleQuoted(s) to `out`.
void AppendDoubleQuoted(String& out, std::string_view s);

/// Runs `f`; an exception it raises goes to Application()->HandleException
/// with `sender` instead of propagating. For paths reached from destructors.
void RunGuarded(TObject* sender, const std::function<void()>& f);

/// What a dataset tells its data sources (one per notification).
enum class TDataEvent { ActiveChange, DataSetChange, DataSetScroll, EditingChange, LayoutChange,
                        RecordChange, UpdateData };

/// One column of a dataset. Owned by its dataset; valid while the dataset
/// is open (fields are made by Open and freed by Close).
class TField : public TObject {
  VOZEZ_CLASS(TField, TObject)
 public:
  TField(TDataSet* dataSet, String fieldName, TFieldType type, int index);

  TDataSet* DataSet() const { return dataSet_; }
  const String& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  /// Position in the dataset's field list.
  int Index() const { return index_; }

  /// The current value: the edit buffer in dsEdit and dsInsert, the current
  /// record in dsBrowse; null when the dataset is empty. The reference is
  /// valid until the dataset moves, changes state or is changed.
  const TVariant& Value() const;
  /// The value as read from the storage; null in dsInsert. Valid as long as
  /// Value()'s.
  const TVariant& OldValue() const;
  bool IsNull() const { return Value().IsNull(); }
  /// VarToStr of Value().
  String AsString() const { return VarToStr(Value()); }
  std::int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  /// Sets the value in the edit buffer, converted to the field's kind, and
  /// sends RecordChanged. Raises EDatabaseError when the dataset is not in
  /// dsEdit or dsInsert, EConvertError when the value does not convert.
  void SetValue(const TVariant& v);
  /// Converts text to the field's kind: "" gives null for every kind but
  /// ftString and ftMemo; integers and floats by StrToInt64/StrToFloat,
  /// booleans from True/False/1/0, dates from ISO-8601 text, blobs take the
  /// bytes of the text.
  void SetAsString(const String& s);
  void SetAsInteger(std::int64_t v) { SetValue(TVariant(v)); }
  void SetAsFloat(double v) { SetValue(TVariant(v)); }
  void SetAsBoolean(bool v) { SetValue(TVariant(v)); }
  void SetAsDateTime(TDateTime v) { SetValue(TVariant::FromDateTime(v)); }
  void Clear() { SetValue(TVariant()); }

  /// Caption for grids and labels (the field name by default). Changing it
  /// sends LayoutChanged.
  const String& DisplayLabel() const { return label_.empty() ? name_ : label_; }
  void SetDisplayLabel(const String& s);
  bool Visible() const { return visible_; }
  /// Sends LayoutChanged when the value changes.
  void SetVisible(bool v);

  /// `v` converted to the field's kind (EConvertError when it cannot be).
  TVariant Coerce(const TVariant& v) const;

 private:
  TDataSet* dataSet_;
  String name_;
  TFieldType type_;
  int index_;
  String label_;
  bool visible_ = true;
};

/// A dataset: fields, records read at Open, one current record, a state.
/// Published: Active (opened after loading when stored true).
class TDataSet : public TComponent {
  VOZEZ_CLASS(TDataSet, TComponent)
 public:
  explicit TDataSet(TComponent* owner);
  /// Closes the dataset (its links get ActiveChanged) and detaches its data
  /// sources.
  ~TDataSet() override;

  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive; }
  /// Open or Close; while loading, remembered and done in Loaded.
  void SetActive(bool v);
  /// Reads the records and makes the fields; the first record is current.
  /// Raises what the storage raises; the dataset stays closed then.
  void Open();
  /// Cancels a pending edit, frees fields and records.
  void Close();
  /// Re-reads the records (and makes the fields anew), keeping the current
  /// record where it is still there.
  void Refresh();

  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  /// Moves up to `distance` records and returns how far it moved; sets Eof
  /// or Bof when it was stopped by the end.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return RecordCount() == 0; }
  int RecordCount() const;
  /// 1-based number of the current record, 0 when there is none.
  int RecNo() const;

  /// dsBrowse -> dsEdit (the edit buffer starts as the current record);
  /// an empty dataset goes to dsInsert. No-op in dsEdit/dsInsert.
  void Edit();
  /// A new empty record before the current one / after the last.
  void Insert();
  void Append();
  /// Sends UpdateData, then writes the edit buffer through InternalPost and
  /// returns to dsBrowse. If anything raises, nothing is kept: the storage
  /// is unchanged and the dataset stays in dsEdit/dsInsert with its buffer.
  void Post();
  /// Drops the edit buffer; back to dsBrowse.
  void Cancel();
  /// Deletes the current record from the storage (cancels an insert).
  void Delete();
  /// Posts a pending edit; raises EDatabaseError when the dataset is closed.
  void CheckBrowseMode();

  /// True when the storage accepts changes. ReadOnlyReason() says why not.
  virtual bool CanModify() const { return ReadOnlyReason().empty(); }
  virtual String ReadOnlyReason() const { return String(); }

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int i) const { return fields_.at(static_cast<std::size_t>(i)).get(); }
  /// The field of that name (ASCII case ignored), or null.
  TField* FindField(std::string_view name) const;
  /// FindField; raises EDatabaseError "<dataset>: Field 'X' not found".
  TField* FieldByName(std::string_view name) const;

  /// The name used in error messages (Name, or the class name).
  String DisplayName() const;

 protected:
  void Loaded() override;

  // Storage hooks. InternalOpen calls AddField, then NewRecord per record; the others
  // raise on failure and must then leave the storage unchanged.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() {}
  /// Writes a record. `key` is the stored key of the record being edited,
  /// unused for an insert; `oldValues` is the record as read (nulls for an
  /// insert); `values` the new ones. On return `key` and `values` hold the
  /// record as stored (a new key for an insert, values the storage filled in).
  virtual void InternalPost(bool inserting, std::int64_t& key, const std::vector<TVariant>& oldValues,
                            std::vector<TVariant>& values) = 0;
  virtual void InternalDelete(std::int64_t key) = 0;

  TField* AddField(const String& name, TFieldType type);
  /// Appends a record of null values and returns them to be filled in.
  TVariant* NewRecord(std::int64_t key);
  /// Reserves room for `count` records while opening.
  void ReserveRecords(std::size_t count);
  /// Raises EDatabaseError naming the dataset when it cannot be changed.
  void CheckCanModify() const;

 private:
  friend class TField;
  friend class TDataSource;
  void DataEvent(TDataEvent ev, TField* field = nullptr, int info = 0);
  /// Fields and records afresh from InternalOpen; nothing kept on failure.
  void ReadStorage();
  void SetState(TDataSetState s);
  void CheckActive() const;
  const TVariant& StoredValue(int field) const;
  void BeginEditBuffer(bool inserting);
  void AddDataSource(TDataSource* ds);
  void RemoveDataSource(TDataSource* ds);

  TDataSetState state_ = dsInactive;
  bool streamedActive_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<std::int64_t> keys_;
  std::vector<TVariant> values_;  // keys_.size() rows of FieldCount() values
  int cur_ = -1;                  // current record, -1 when empty
  int insertAt_ = 0;              // where an inserted record goes
  bool bof_ = true, eof_ = true;
  std::vector<TVariant> buffer_;     // edit buffer
  std::vector<TVariant> oldBuffer_;  // values as read, nulls for an insert
  std::vector<TDataSource*> sources_;
};

/// Connects a dataset to data links. Published: DataSet.
class TDataSource : public TComponent {
  VOZEZ_CLASS(TDataSource, TComponent)
 public:
  explicit TDataSource(TComponent* owner);
  /// Removes the dataset, then detaches every link (see the notes at the
  /// top of this header).
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  /// Links whose Active() changes get ActiveChanged.
  void SetDataSet(TDataSet* ds);
  TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }
  int LinkCount() const { return static_cast<int>(links_.size()); }

 protected:
  void Notification(TComponent* c, TOperation op) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void Notify(TDataEvent ev, TField* field, int info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void UpdateLinks();
  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
};

/// Follows a data source. The seven notifications are virtual and do
/// nothing here; see the top of this header for when each is sent.
class TDataLink : public TObject {
  VOZEZ_CLASS(TDataLink, TObject)
 public:
  TDataLink() = default;
  /// Detaches from the data source (no notification reaches a derived class).
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  /// Detaches from the old data source and attaches to the new one; sends
  /// ActiveChanged when Active() changes.
  void SetDataSource(TDataSource* ds);
  TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
  /// True while the linked dataset is open.
  bool Active() const { return active_; }
  /// True while the linked dataset is in dsEdit or dsInsert.
  bool Editing() const { return editing_; }
  /// True for the links of data-aware controls: they get UpdateData before
  /// the other links.
  virtual bool ControlLink() const { return false; }

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled(int /*distance*/) {}
  virtual void EditingChanged() {}
  virtual void LayoutChanged() {}
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  void UpdateState();
  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
};

/// A non-visual container for data-access components, read from and
/// written to form files like a form.
class TDataModule : public TComponent {
  VOZEZ_CLASS(TDataModule, TComponent)
 public:
  explicit TDataModule(TComponent* owner) : TComponent(owner) {}
};

}  // namespace vozez
