// Standard controls: edit boxes, memos, check boxes, combo boxes, buttons,
// labels and group boxes. Main thread only.
#pragma once

#include <memory>

#include "host/Controls.h"
#include "host/Forms.h"

namespace vozez {

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
extern const TEnumInfo kScrollStyleInfo;

/// A single-line text box: Text, ReadOnly, MaxLength (0: no limit, counted
/// in characters), OnChange after each change of Text.
class TCustomEdit : public TWinControl {
  VOZEZ_CLASS(TCustomEdit, TWinControl)
 public:
  explicit TCustomEdit(TComponent* owner);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int v) { maxLength_ = v < 0 ? 0 : v; }
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v) { borderStyle_ = v == bsNone ? bsNone : bsSingle; }
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }

 protected:
  TColor DefaultColor() const override { return clWindow; }
  bool DefaultTabStop() const override { return true; }
  void StoreText(const String& s) override;
  void TextChanged() override;

 private:
  bool readOnly_ = false;
  int maxLength_ = 0;
  TBorderStyle borderStyle_ = bsSingle;
  TNotifyEvent onChange_;
};

class TEdit : public TCustomEdit {
  VOZEZ_CLASS(TEdit, TCustomEdit)
 public:
  explicit TEdit(TComponent* owner) : TCustomEdit(owner) {}
};

/// A multi-line text box. Text is the lines joined with CR LF.
class TMemo : public TCustomEdit {
  VOZEZ_CLASS(TMemo, TCustomEdit)
 public:
  explicit TMemo(TComponent* owner);
  ~TMemo() override;
  /// The lines (owned; SetLines copies).
  TStrings* Lines() const { return lines_.get(); }
  void SetLines(const TStrings* s) { lines_->Assign(s); }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle v) { scrollBars_ = v; }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v) { wordWrap_ = v; }
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool v) { wantReturns_ = v; }

 protected:
  String GetText() const override;
  void StoreText(const String& s) override;
  bool WantsReturn() const override { return wantReturns_; }

 private:
  void LinesChanged(TObject*);
  std::unique_ptr<TStringList> lines_;
  TScrollStyle scrollBars_ = ssNone;
  bool wordWrap_ = true;
  bool wantReturns_ = true;
};

/// A check box. Changing Checked (also by Click) raises OnClick.
class TCheckBox : public TWinControl {
  VOZEZ_CLASS(TCheckBox, TWinControl)
 public:
  explicit TCheckBox(TComponent* owner);
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  /// Toggles Checked.
  void Click() override;
  /// Space toggles a focused check box.
  bool DialogKey(std::uint16_t key, bool focused) override;

 protected:
  bool DefaultTabStop() const override { return true; }

 private:
  bool checked_ = false;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };
extern const TEnumInfo kComboBoxStyleInfo;

/// A combo box: Items, ItemIndex (-1: none; setting it sets Text), Text.
class TComboBox : public TWinControl {
  VOZEZ_CLASS(TComboBox, TWinControl)
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;
  TStrings* Items() const { return items_.get(); }
  void SetItems(const TStrings* s) { items_->Assign(s); }
  /// The index of Text in Items, or -1.
  int ItemIndex() const;
  /// Raises EListError for an index outside -1..Count-1.
  void SetItemIndex(int i);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle s) { style_ = s; }
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }

 protected:
  TColor DefaultColor() const override { return clWindow; }
  bool DefaultTabStop() const override { return true; }
  void TextChanged() override { onChange_(this); }

 private:
  std::unique_ptr<TStringList> items_;
  TComboBoxStyle style_ = csDropDown;
  TNotifyEvent onChange_;
};

/// A push button. Default: Enter presses it unless another button has the
/// focus; Cancel: Esc presses it; a ModalResult closes a modal form with
/// that result when the button is clicked.
class TButton : public TWinControl {
  VOZEZ_CLASS(TButton, TWinControl)
 public:
  explicit TButton(TComponent* owner);
  bool Default() const { return default_; }
  void SetDefault(bool v) { default_ = v; }
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult r) { modalResult_ = r; }
  /// Sets the form's ModalResult (when the button has one), then OnClick.
  void Click() override;
  /// Clicks on Enter or Space when focused, otherwise on Enter when
  /// Default and on Esc when Cancel.
  bool DialogKey(std::uint16_t key, bool focused) override;

 protected:
  bool DefaultTabStop() const override { return true; }

 private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
extern const TEnumInfo kAlignmentInfo;

/// A text label. With AutoSize it sizes itself to its caption (keeping its
/// width and growing in height when WordWrap is set).
class TLabel : public TGraphicControl {
  VOZEZ_CLASS(TLabel, TGraphicControl)
 public:
  explicit TLabel(TComponent* owner);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a) { alignment_ = a; }
  /// The control that a click on the label's accelerator focuses.
  TWinControl* FocusControl() const { return focusControl_; }
  void SetFocusControl(TWinControl* c) { focusControl_ = c; }

 protected:
  void AdjustSize() override;

 private:
  bool wordWrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  TWinControl* focusControl_ = nullptr;
};

/// A frame with a caption around other controls.
class TGroupBox : public TCustomControl {
  VOZEZ_CLASS(TGroupBox, TCustomControl)
 public:
  explicit TGroupBox(TComponent* owner);
};

/// Registers the standard control and form classes for form files.
void RegisterStdControls();

}  // namespace vozez
