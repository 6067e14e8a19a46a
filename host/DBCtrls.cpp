/*
 * Binds an edit box to one field of the current record of a data source's dataset. The link passes
 * dataset notifications to the control, which refills its text from the field through
 * LoadFromField on every notification but EditingChanged; UpdateData writes a pending edit back
 * through UpdateRecord. Typing while the dataset browses calls Edit, which can notify the links,
 * so loading_ tells reloads apart from typing and modified_ marks text not yet in the field. The
 * control also listens for its data source being freed and detaches the link then.
 */
#include "host/DBCtrls.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(TFieldDataLink, TDataLink)

TFieldDataLink::~TFieldDataLink() = default;

TField* TFieldDataLink::Field() const {
  TDataSet* ds = DataSet();
  // Looked up by name on every call, because Open, Refresh and Close free and remake fields; a
  // kept pointer could dangle.
  return ds && ds->Active() ? ds->FindField(fieldName_) : nullptr;
}

void TFieldDataLink::SetFieldName(const String& name) {
  fieldName_ = name;
  control_->LoadFromField();
}

void TFieldDataLink::ActiveChanged() { control_->LoadFromField(); }
void TFieldDataLink::DataSetChanged() { control_->LoadFromField(); }
void TFieldDataLink::DataSetScrolled(int) { control_->LoadFromField(); }
void TFieldDataLink::EditingChanged() {}
void TFieldDataLink::LayoutChanged() { control_->LoadFromField(); }
void TFieldDataLink::RecordChanged(TField* field) {
  // A null field reloads the text; otherwise only a change to the bound field does.
  if (!field || field == Field()) control_->LoadFromField();
}
void TFieldDataLink::UpdateData() { control_->UpdateRecord(); }

const TClassInfo& TDBEdit::StaticClass() {
  using P = TProp<TDBEdit>;
  static const TClassInfo info(
      "TDBEdit", &TCustomEdit::StaticClass(), Constructor<TDBEdit>(), nullptr,
      {P::Ref<TDataSource>("DataSource", &TDBEdit::DataSource, &TDBEdit::SetDataSource),
       P::Str("DataField", &TDBEdit::DataField, &TDBEdit::SetDataField)},
      {});
  return info;
}

TDBEdit::TDBEdit(TComponent* owner) : TCustomEdit(owner), link_(std::make_unique<TFieldDataLink>(this)) {}

TDBEdit::~TDBEdit() {
  Destroying();
  // Destroying sets csDestroying, so LoadFromField does nothing while the link detaches;
  // RunGuarded keeps exceptions out of the destructor.
  RunGuarded(this, [&] { link_->SetDataSource(nullptr); });
}

void TDBEdit::SetDataSource(TDataSource* ds) {
  if (ds == DataSource()) return;
  if (DataSource()) RemoveFreeNotification(DataSource());
  link_->SetDataSource(ds);
  if (ds) ds->FreeNotification(this);
  LoadFromField();
}

void TDBEdit::SetDataField(const String& name) { link_->SetFieldName(name); }

void TDBEdit::Notification(TComponent* c, TOperation op) {
  TCustomEdit::Notification(c, op);
  if (op == TOperation::opRemove && link_ && c == DataSource()) link_->SetDataSource(nullptr);
}

void TDBEdit::LoadFromField() {
  if (HasState(csDestroying)) return;
  TField* f = link_->Field();
  loading_ = true;
  try {
    // loading_ makes TextChanged ignore this change; the catch below resets it when SetText
    // raises.
    SetText(f ? f->AsString() : String());
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
  modified_ = false;
}

void TDBEdit::TextChanged() {
  TCustomEdit::TextChanged();
  if (loading_) return;
  TField* f = link_->Field();
  if (!f) return;
  modified_ = true;
  TDataSet* ds = f->DataSet();
  if (ds->State() == dsBrowse) {
    // Edit sends notifications that would reload the text: keep the typing.
    const String typed = Text();
    ds->Edit();
    // Edit may notify the links, and a reload overwrites the typed text and clears modified_; both
    // are put back here.
    if (Text() != typed) {
      loading_ = true;
      SetText(typed);
      loading_ = false;
    }
    modified_ = true;
  }
}

void TDBEdit::UpdateRecord() {
  if (!modified_) return;
  TField* f = link_->Field();
  if (!f) return;
  const String text = Text();
  // Cleared before writing because SetAsString sends RecordChanged, which reloads the text;
  // restored when the conversion or state check raises.
  modified_ = false;
  try {
    f->SetAsString(text);
  } catch (...) {
    modified_ = true;
    throw;
  }
}

// Form files name these classes; they are known from start-up. The library's
// users are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_DBCtrls() {
  // The static runs RegisterClass at most once, whether reached from the global below or from an
  // outside caller.
  static const bool registered = (RegisterClass(&TDBEdit::StaticClass()), true);
  return registered;
}
namespace {
[[maybe_unused]] const bool unitRegistered = vozez_unit_DBCtrls();
}  // namespace

}  // namespace vozez
