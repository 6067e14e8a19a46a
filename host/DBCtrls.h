// Data-aware controls: an edit box that shows and edits one field of the
// current record of a data source.
//
// TDBEdit shows DataField's AsString. Typing (a change of Text while the
// control is not being filled from the field) puts the dataset into edit
// mode and marks the control modified; the text reaches the field when the
// dataset collects values for posting (UpdateData, which data-aware
// controls get before any other link) or by UpdateRecord. Main thread only.
#pragma once

#include <memory>

#include "host/DB.h"
#include "host/StdCtrls.h"

namespace vozez {

class TDBEdit;

/// The link of a data-aware control to one field.
class TFieldDataLink : public TDataLink {
  VOZEZ_CLASS(TFieldDataLink, TDataLink)
 public:
  explicit TFieldDataLink(TDBEdit* control) : control_(control) {}
  ~TFieldDataLink() override;
  bool ControlLink() const override { return true; }
  /// The linked field, or null (closed dataset, unknown name).
  TField* Field() const;
  const String& FieldName() const { return fieldName_; }
  void SetFieldName(const String& name);

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  TDBEdit* control_;
  String fieldName_;
};

/// An edit box bound to a field. Published: DataSource, DataField.
class TDBEdit : public TCustomEdit {
  VOZEZ_CLASS(TDBEdit, TCustomEdit)
 public:
  explicit TDBEdit(TComponent* owner);
  ~TDBEdit() override;

  TDataSource* DataSource() const { return link_->DataSource(); }
  void SetDataSource(TDataSource* ds);
  const String& DataField() const { return link_->FieldName(); }
  void SetDataField(const String& name);
  TField* Field() const { return link_->Field(); }
  /// True while the text holds an edit that has not reached the field.
  bool Modified() const { return modified_; }
  /// Writes a pending edit into the field.
  void UpdateRecord();

 protected:
  void TextChanged() override;
  void Notification(TComponent* c, TOperation op) override;

 private:
  friend class TFieldDataLink;
  /// Shows the field's value (drops a pending edit).
  void LoadFromField();
  std::unique_ptr<TFieldDataLink> link_;
  bool loading_ = false;
  bool modified_ = false;
};

}  // namespace vozez
