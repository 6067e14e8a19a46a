/*
 * Implements the standard controls: edit, memo, check box, combo box, button, label and group box.
 * Each class publishes its streamed properties and defaults through a StaticClass table. Its
 * constructor sets a default size and, for the focusable controls, a tab stop. Text and click
 * changes flow through overridden StoreText, TextChanged and Click hooks, and keyboard activation
 * through DialogKey. All of them, plus TForm, TPanel and TImage, are registered at start-up.
 */
#include "host/StdCtrls.h"

#include "host/ExtCtrls.h"

namespace vozez {

// The names streamed in form files for the ScrollBars, Style and Alignment properties below.
const TEnumInfo kScrollStyleInfo{"TScrollStyle", {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"}};
const TEnumInfo kComboBoxStyleInfo{"TComboBoxStyle", {"csDropDown", "csSimple", "csDropDownList"}};
const TEnumInfo kAlignmentInfo{"TAlignment", {"taLeftJustify", "taRightJustify", "taCenter"}};

// ---------------------------------------------------------------------------
// Edits

VOZEZ_IMPLEMENT_CLASS(TCustomEdit, TWinControl)

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  // Default size of 121 by 21, and reachable with Tab.
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
}

void TCustomEdit::StoreText(const String& s) {
  // MaxLength counts UTF-8 characters, not bytes, and 0 means no limit. With MaxLength 3, "héllo"
  // is stored as "hél".
  TWinControl::StoreText(maxLength_ > 0 && Utf8Length(s) > maxLength_ ? Utf8Head(s, maxLength_) : s);
}

void TCustomEdit::TextChanged() {
  TWinControl::TextChanged();
  // OnChange fires after the base class has handled the change.
  onChange_(this);
}

const TClassInfo& TEdit::StaticClass() {
  using P = TProp<TEdit>;
  static const TClassInfo info(
      "TEdit", &TCustomEdit::StaticClass(), Constructor<TEdit>(), nullptr,
      {P::Enum("BorderStyle", kBorderStyleInfo, &TEdit::BorderStyle, &TEdit::SetBorderStyle, bsSingle),
       P::Int("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength, 0),
       P::Bool("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly, false),
       P::Str("Text", &TEdit::Text, &TEdit::SetText),
       P::Event<TNotifyEvent>("OnChange", &TEdit::OnChange, &TEdit::SetOnChange),
       P::Event<TNotifyEvent>("OnClick", &TEdit::OnClick, &TEdit::SetOnClick),
       P::Event<TNotifyEvent>("OnEnter", &TEdit::OnEnter, &TEdit::SetOnEnter),
       P::Event<TNotifyEvent>("OnExit", &TEdit::OnExit, &TEdit::SetOnExit)},
      {});
  return info;
}

const TClassInfo& TMemo::StaticClass() {
  using P = TProp<TMemo>;
  static const TClassInfo info(
      "TMemo", &TCustomEdit::StaticClass(), Constructor<TMemo>(), nullptr,
      {P::Enum("BorderStyle", kBorderStyleInfo, &TMemo::BorderStyle, &TMemo::SetBorderStyle, bsSingle),
       P::Object("Lines", &TMemo::Lines, &TMemo::SetLines),
       P::Int("MaxLength", &TMemo::MaxLength, &TMemo::SetMaxLength, 0),
       P::Bool("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly, false),
       P::Enum("ScrollBars", kScrollStyleInfo, &TMemo::ScrollBars, &TMemo::SetScrollBars, ssNone),
       P::Bool("WantReturns", &TMemo::WantReturns, &TMemo::SetWantReturns, true),
       P::Bool("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap, true),
       P::Event<TNotifyEvent>("OnChange", &TMemo::OnChange, &TMemo::SetOnChange),
       P::Event<TNotifyEvent>("OnClick", &TMemo::OnClick, &TMemo::SetOnClick),
       P::Event<TNotifyEvent>("OnEnter", &TMemo::OnEnter, &TMemo::SetOnEnter),
       P::Event<TNotifyEvent>("OnExit", &TMemo::OnExit, &TMemo::SetOnExit)},
      {});
  return info;
}

// The memo's text lives in lines_. Editing the lines reaches TextChanged through LinesChanged,
// which fires OnChange.
TMemo::TMemo(TComponent* owner) : TCustomEdit(owner), lines_(std::make_unique<TStringList>()) {
  SetBounds(0, 0, 185, 89);
  lines_->SetOnChange(TNotifyEvent::Bind<&TMemo::LinesChanged>(this));
}

// Detached so the list's destruction cannot call back into this object.
TMemo::~TMemo() { lines_->SetOnChange(nullptr); }

String TMemo::GetText() const {
  String t = lines_->Text();
  // Text ends every line with a two-character break. Lines "a" and "b" give "a\r\nb\r\n", returned
  // as "a\r\nb"; an empty list stays "".
  if (t.size() >= 2) t.resize(t.size() - 2);  // no line break after the last line
  return t;
}

// Setting the text replaces the lines, which then fire the change through LinesChanged.
void TMemo::StoreText(const String& s) { lines_->SetText(s); }

void TMemo::LinesChanged(TObject*) { TextChanged(); }

// ---------------------------------------------------------------------------
// Check box

const TClassInfo& TCheckBox::StaticClass() {
  using P = TProp<TCheckBox>;
  static const TClassInfo info(
      "TCheckBox", &TWinControl::StaticClass(), Constructor<TCheckBox>(), nullptr,
      {P::Str("Caption", &TCheckBox::Caption, &TCheckBox::SetCaption),
       P::Bool("Checked", &TCheckBox::Checked, &TCheckBox::SetChecked, false),
       P::Event<TNotifyEvent>("OnClick", &TCheckBox::OnClick, &TCheckBox::SetOnClick),
       P::Event<TNotifyEvent>("OnEnter", &TCheckBox::OnEnter, &TCheckBox::SetOnEnter),
       P::Event<TNotifyEvent>("OnExit", &TCheckBox::OnExit, &TCheckBox::SetOnExit)},
      {});
  return info;
}

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 97, 17);
  SetTabStop(true);
}

void TCheckBox::SetChecked(bool v) {
  if (v == checked_) return;
  checked_ = v;
  // Fires OnClick only after loading, so streaming Checked runs no handler. The base Click is
  // called because this class's Click would toggle the value again.
  if (!IsLoading()) TWinControl::Click();
}

// A click toggles the value; SetChecked then fires OnClick through the base class.
void TCheckBox::Click() { SetChecked(!checked_); }

bool TCheckBox::DialogKey(std::uint16_t key, bool focused) {
  // Only Space while focused toggles the box.
  if (!focused || key != VK_SPACE) return false;
  Click();
  return true;
}

// ---------------------------------------------------------------------------
// Combo box

const TClassInfo& TComboBox::StaticClass() {
  using P = TProp<TComboBox>;
  static const TClassInfo info(
      "TComboBox", &TWinControl::StaticClass(), Constructor<TComboBox>(), nullptr,
      {P::Object("Items", &TComboBox::Items, &TComboBox::SetItems),
       P::Enum("Style", kComboBoxStyleInfo, &TComboBox::Style, &TComboBox::SetStyle, csDropDown),
       P::Str("Text", &TComboBox::Text, &TComboBox::SetText),
       P::Event<TNotifyEvent>("OnChange", &TComboBox::OnChange, &TComboBox::SetOnChange),
       P::Event<TNotifyEvent>("OnClick", &TComboBox::OnClick, &TComboBox::SetOnClick),
       P::Event<TNotifyEvent>("OnEnter", &TComboBox::OnEnter, &TComboBox::SetOnEnter),
       P::Event<TNotifyEvent>("OnExit", &TComboBox::OnExit, &TComboBox::SetOnExit)},
      {});
  return info;
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner), items_(std::make_unique<TStringList>()) {
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
}

TComboBox::~TComboBox() = default;

// Derived from Text: the first item equal to it, so duplicates give the lower index, or -1 when
// none matches.
int TComboBox::ItemIndex() const {
  const String t = Text();
  for (int i = 0; i < items_->Count(); ++i)
    if (items_->Get(i) == t) return i;
  return -1;
}

void TComboBox::SetItemIndex(int i) {
  // -1 is allowed and clears the text; other out-of-range indexes raise EListError.
  if (i < -1 || i >= items_->Count()) throw EListError("List index out of bounds (" + IntToStr(i) + ")");
  SetText(i < 0 ? String() : items_->Get(i));
}

// ---------------------------------------------------------------------------
// Button

const TClassInfo& TButton::StaticClass() {
  using P = TProp<TButton>;
  static const TClassInfo info(
      "TButton", &TWinControl::StaticClass(), Constructor<TButton>(), nullptr,
      {P::Bool("Cancel", &TButton::Cancel, &TButton::SetCancel, false),
       P::Str("Caption", &TButton::Caption, &TButton::SetCaption),
       P::Bool("Default", &TButton::Default, &TButton::SetDefault, false),
       P::Int("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, mrNone),
       P::Event<TNotifyEvent>("OnClick", &TButton::OnClick, &TButton::SetOnClick),
       P::Event<TNotifyEvent>("OnEnter", &TButton::OnEnter, &TButton::SetOnEnter),
       P::Event<TNotifyEvent>("OnExit", &TButton::OnExit, &TButton::SetOnExit)},
      {});
  return info;
}

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
}

void TButton::Click() {
  // The form's ModalResult is set before OnClick runs, so the handler sees it already set.
  if (modalResult_ != mrNone)
    if (TCustomForm* f = GetParentForm(this)) f->SetModalResult(modalResult_);
  TWinControl::Click();
}

bool TButton::DialogKey(std::uint16_t key, bool focused) {
  // When focused, Enter or Space clicks. Otherwise Enter clicks only a Default button and Escape
  // only a Cancel button. Returning false passes the key on.
  const bool clicks = focused ? key == VK_RETURN || key == VK_SPACE
                              : (key == VK_RETURN && default_) || (key == VK_ESCAPE && cancel_);
  if (!clicks) return false;
  Click();
  return true;
}

// ---------------------------------------------------------------------------
// Label

const TClassInfo& TLabel::StaticClass() {
  using P = TProp<TLabel>;
  static const TClassInfo info(
      "TLabel", &TGraphicControl::StaticClass(), Constructor<TLabel>(), nullptr,
      {P::Enum("Alignment", kAlignmentInfo, &TLabel::Alignment, &TLabel::SetAlignment, taLeftJustify),
       P::Bool("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, true),
       P::Str("Caption", &TLabel::Caption, &TLabel::SetCaption),
       P::Ref<TWinControl>("FocusControl", &TLabel::FocusControl, &TLabel::SetFocusControl),
       P::Bool("Transparent", &TLabel::Transparent, &TLabel::SetTransparent, false),
       P::Bool("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false),
       P::Event<TNotifyEvent>("OnClick", &TLabel::OnClick, &TLabel::SetOnClick)},
      {});
  return info;
}

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 65, 13);
  // Sizes the label for its empty caption from the start.
  SetAutoSize(true);
}

void TLabel::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  // Wrapping changes the height, so the size is recomputed.
  AdjustSize();
}

void TLabel::AdjustSize() {
  // While loading, the caption may not be final yet. With an empty caption, the height becomes one
  // row of "X" and the width is kept.
  if (!AutoSize() || IsLoading()) return;
  const String text = Caption();
  if (text.empty()) {
    SetHeight(TextExtent("X").Y);
    return;
  }
  TPoint ext = TextExtent(text);
  // With wrapping, only the height changes and the width stays as set. Characters are assumed as
  // wide as "X". A width of 65 with "X" 7 wide gives perRow = 9.
  if (wordWrap_ && Width() > 0) {
    // Greedy wrapping by words at the current width; a word longer than a
    // row is broken.
    const int charWidth = std::max(1, TextExtent("X").X);
    const int perRow = std::max(1, Width() / charWidth);
    int rows = 0;
    std::size_t start = 0;
    for (;;) {
      // Each line break starts new rows, and CR LF counts as one break. An empty line still takes
      // one row.
      std::size_t end = text.find_first_of("\r\n", start);
      const std::string_view line = std::string_view(text).substr(start, end - start);
      int used = -1;  // characters on the current row, -1: row not started
      int lineRows = 1;
      std::size_t w = 0;
      while (w < line.size()) {
        std::size_t blank = line.find(' ', w);
        const int len = Utf8Length(line.substr(w, blank - w));
        const int need = used < 0 ? len : used + 1 + len;
        if (need <= perRow) {
          used = need;
        } else {
          if (used >= 0) ++lineRows;
          lineRows += (len - 1) / perRow;
          used = len - (len - 1) / perRow * perRow;
        }
        if (blank == std::string_view::npos) break;
        w = blank + 1;
      }
      rows += lineRows;
      if (end == String::npos) break;
      if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      start = end + 1;
    }
    SetHeight(rows * TextExtent("X").Y);
    return;
  }
  // Without wrapping, the label takes the exact extent of its caption.
  SetBounds(Left(), Top(), ext.X, ext.Y);
}

// ---------------------------------------------------------------------------
// Group box

const TClassInfo& TGroupBox::StaticClass() {
  using P = TProp<TGroupBox>;
  static const TClassInfo info(
      "TGroupBox", &TCustomControl::StaticClass(), Constructor<TGroupBox>(), nullptr,
      {P::Str("Caption", &TGroupBox::Caption, &TGroupBox::SetCaption),
       P::Event<TNotifyEvent>("OnClick", &TGroupBox::OnClick, &TGroupBox::SetOnClick)},
      {});
  return info;
}

TGroupBox::TGroupBox(TComponent* owner) : TCustomControl(owner) { SetBounds(0, 0, 185, 105); }

void RegisterStdControls() {
  // TForm, TPanel and TImage come from other headers but are registered here with the standard
  // controls.
  RegisterClasses({&TForm::StaticClass(), &TEdit::StaticClass(), &TMemo::StaticClass(),
                   &TCheckBox::StaticClass(), &TComboBox::StaticClass(), &TButton::StaticClass(),
                   &TLabel::StaticClass(), &TGroupBox::StaticClass(), &TPanel::StaticClass(),
                   &TImage::StaticClass()});
}

// Form files name these classes; they are known from start-up. Users of the
// host library are linked with this symbol undefined, so a static link keeps
// it even when the program names none of these classes.
extern "C" bool vozez_unit_StdCtrls() {
  // The function-local static makes the registration run once, however often this is called.
  static const bool registered = (RegisterStdControls(), true);
  return registered;
}
namespace {
// Runs the registration during static initialisation, so form files can name these classes from
// main() on.
[[maybe_unused]] const bool registered = vozez_unit_StdCtrls();
}  // namespace

}  // namespace vozez
