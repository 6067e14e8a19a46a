/*
 * Implements forms and the screen that tracks them. A form's outer size is derived from its client
 * size and its border style. TCustomForm and TScreen share the focus and activation state through
 * friend access. Each form adds itself to Screen() when constructed and removes itself when
 * destroyed. Screen::SetFocus keeps forms_ ordered with the most recently activated form first,
 * and it raises the activation callbacks and screen events. Focus moves through FocusControl,
 * which runs the exit and enter handlers around Screen::SetFocus and then notifies the UI backend.
 * Closing with caFree posts CM_RELEASE, and WndProc deletes the form once that message is
 * dispatched.
 */
#include "host/Forms.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>

#include "host/ui/Backend.h"

namespace vozez {

// Names in the same order as the TFormBorderStyle enumerators.
const TEnumInfo kFormBorderStyleInfo{
    "TFormBorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"}};
// Lists only the first two styles, which are the ones a control border uses.
const TEnumInfo kBorderStyleInfo{"TBorderStyle", {"bsNone", "bsSingle"}};
const TEnumInfo kPositionInfo{"TPosition",
                              {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly",
                               "poScreenCenter", "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"}};

namespace {
// Posted to a form by Close with caFree: frees it once the loop is back.
constexpr std::uint32_t CM_RELEASE = 0xB021;
}  // namespace

// ---------------------------------------------------------------------------
// TCustomForm

const TClassInfo& TCustomForm::StaticClass() {
  using P = TProp<TCustomForm>;
  // The defaults given for BorderStyle and Position match the field initializers bsSizeable and
  // poDesigned.
  static const TClassInfo info(
      "TCustomForm", &TWinControl::StaticClass(), nullptr, nullptr,
      {P::Ref<TWinControl>("ActiveControl", &TCustomForm::ActiveControl, &TCustomForm::SetActiveControl),
       P::Enum("BorderStyle", kFormBorderStyleInfo, &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle,
               bsSizeable),
       P::Str("Caption", &TCustomForm::Caption, &TCustomForm::SetCaption),
       P::Int("ClientHeight", &TCustomForm::ClientHeight, &TCustomForm::SetClientHeight),
       P::Int("ClientWidth", &TCustomForm::ClientWidth, &TCustomForm::SetClientWidth),
       P::Object("Icon", &TCustomForm::Icon, &TCustomForm::SetIcon),
       P::Enum("Position", kPositionInfo, &TCustomForm::Position, &TCustomForm::SetPosition, poDesigned),
       P::Event<TNotifyEvent>("OnActivate", &TCustomForm::OnActivate, &TCustomForm::SetOnActivate),
       P::Event<TNotifyEvent>("OnClick", &TCustomForm::OnClick, &TCustomForm::SetOnClick),
       P::Event<TCloseEvent>("OnClose", &TCustomForm::OnClose, &TCustomForm::SetOnClose),
       P::Event<TCloseQueryEvent>("OnCloseQuery", &TCustomForm::OnCloseQuery, &TCustomForm::SetOnCloseQuery),
       P::Event<TNotifyEvent>("OnDeactivate", &TCustomForm::OnDeactivate, &TCustomForm::SetOnDeactivate),
       P::Event<TNotifyEvent>("OnHide", &TCustomForm::OnHide, &TCustomForm::SetOnHide),
       P::Event<TNotifyEvent>("OnShow", &TCustomForm::OnShow, &TCustomForm::SetOnShow)},
      {});
  return info;
}

const TClassInfo& TForm::StaticClass() {
  // Only TForm registers a constructor; TCustomForm passes null in that slot.
  static const TClassInfo info("TForm", &TCustomForm::StaticClass(), Constructor<TForm>(), nullptr, {}, {});
  return info;
}

// A new form starts hidden with a 320x240 client area. With the default bsSizeable style (frame 4,
// caption 23), the outer size is 328x271.
TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner), icon_(std::make_unique<TIcon>()) {
  TControl::SetVisible(false);
  SetParentFont(false);
  SetBounds(0, 0, 320 + 2 * FrameWidth(), 240 + 2 * FrameWidth() + CaptionHeight());
  Screen()->AddForm(this);
}

// activeControl_ is cleared before the owned components are destroyed, so it never points at a
// freed child. RemoveForm runs first and also drops the screen's active form if it is this one.
TCustomForm::~TCustomForm() {
  Destroying();
  if (Application()->MainForm() == this) Application()->SetMainForm(nullptr);
  Screen()->RemoveForm(this);
  activeControl_ = nullptr;
  DestroyComponents();
}

int TCustomForm::FrameWidth() const {
  switch (borderStyle_) {
    case bsNone: return 0;
    case bsSingle:
    case bsDialog:
    case bsToolWindow: return 3;
    default: return 4;
  }
}

int TCustomForm::CaptionHeight() const {
  switch (borderStyle_) {
    case bsNone: return 0;
    case bsToolWindow:
    case bsSizeToolWin: return 17;
    default: return 23;
  }
}

// Reads the client size before switching styles and then rebuilds the outer size from it: a
// 320x240 client area changing from bsSizeable to bsNone leaves an outer size of 320x240.
void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
  if (v == borderStyle_) return;
  const int cw = ClientWidth(), ch = ClientHeight();
  borderStyle_ = v;
  SetBounds(Left(), Top(), cw + 2 * FrameWidth(), ch + 2 * FrameWidth() + CaptionHeight());
}

// Clamped at 0 when the outer size is smaller than the frame and caption.
int TCustomForm::ClientWidth() const { return std::max(0, Width() - 2 * FrameWidth()); }
int TCustomForm::ClientHeight() const { return std::max(0, Height() - 2 * FrameWidth() - CaptionHeight()); }
void TCustomForm::SetClientWidth(int v) { SetWidth(v + 2 * FrameWidth()); }
void TCustomForm::SetClientHeight(int v) { SetHeight(v + 2 * FrameWidth() + CaptionHeight()); }

// A non-null parent throws; null is accepted and ignored, so a form never has a parent.
void TCustomForm::SetParent(TWinControl* parent) {
  if (parent) throw EInvalidOperation("A form cannot lie on another control");
}

bool TCustomForm::Active() const { return Screen()->ActiveCustomForm() == this; }

// On a shown form that is not loading, the request goes through c->SetFocus, which is expected to
// come back through FocusControl. Otherwise `c` is only remembered for FocusFirst. Null clears the
// remembered control.
void TCustomForm::SetActiveControl(TWinControl* c) {
  if (c == activeControl_) return;
  if (c && GetParentForm(c) != this) throw EInvalidOperation("Invalid focus control: it lies on another form");
  if (c && Visible() && !IsLoading()) {
    c->SetFocus();  // raises when it cannot take the focus
    return;
  }
  activeControl_ = c;
}

// `old` counts only when this form is the screen's active form. The order is: exit the old
// control, update the screen (which raises activation), enter the new control, then notify the
// backend. A null `c` keeps activeControl_ but leaves the screen with no focused control.
void TCustomForm::FocusControl(TWinControl* c) {
  TWinControl* old = Screen()->activeForm_ == this ? Screen()->activeControl_ : nullptr;
  if (c) activeControl_ = c;
  if (old && old != c) old->DoExit();
  Screen()->SetFocus(this, c);
  if (c && old != c) c->DoEnter();
  ui::Current().FocusChanged(c);
}

// Moves the focus only when the focused control is `c` or lies inside it.
void TCustomForm::ControlHiddenOrDisabled(TControl* c) {
  TWinControl* focused = Screen()->ActiveControl();
  const bool hadFocus = focused && IsControlInside(focused, c);
  ForgetControl(c);
  if (hadFocus) FocusFirst();
}

void TCustomForm::ControlGone(TControl* c) {
  ForgetControl(c);
  Screen()->ControlGone(c);
}

TWinControl* TCustomForm::FocusedControl() const { return Active() ? Screen()->ActiveControl() : nullptr; }

// Prefers the remembered control if it can focus, then the first result of FindNextControl with
// both flags true, then with the third flag false. With no candidate, it still activates the form
// with nothing focused.
void TCustomForm::FocusFirst() {
  TWinControl* target = activeControl_ && activeControl_->CanFocus() ? activeControl_ : nullptr;
  if (!target) target = FindNextControl(nullptr, true, true);
  if (!target) target = FindNextControl(nullptr, true, false);
  FocusControl(target);
}

void TCustomForm::Activated() { onActivate_(this); }
void TCustomForm::Deactivated() { onDeactivate_(this); }

void TCustomForm::ForgetControl(TControl* c) {
  if (activeControl_ && IsControlInside(activeControl_, c)) activeControl_ = nullptr;
}

// Only the centering positions move the form. The main or owner form is used only when it is
// visible and not this form; otherwise the form is centered on the screen. A 328x271 form on a
// 1920x1080 screen lands at 796, 404.
void TCustomForm::PlaceOnShow() {
  const TCustomForm* around = nullptr;
  switch (position_) {
    case poMainFormCenter: around = Application()->MainForm(); break;
    case poOwnerFormCenter: around = dynamic_cast<const TCustomForm*>(Owner()); break;
    case poScreenCenter:
    case poDesktopCenter: break;
    default: return;
  }
  if (around == this || (around && !around->Visible())) around = nullptr;
  if (around)
    SetBounds(around->Left() + (around->Width() - Width()) / 2, around->Top() + (around->Height() - Height()) / 2,
              Width(), Height());
  else
    SetBounds((Screen()->Width() - Width()) / 2, (Screen()->Height() - Height()) / 2, Width(), Height());
}

// While loading, only the flag changes, and Loaded shows the form later. Showing places the form,
// sets it visible, runs OnShow, notifies the backend, then focuses. Hiding runs OnHide while still
// visible. If the form was active, focus passes to the first other visible form in forms_, which
// is the most recently active one; otherwise the screen has no active form.
void TCustomForm::SetVisible(bool v) {
  if (v == Visible()) return;
  if (IsLoading()) return TControl::SetVisible(v);
  if (v) {
    PlaceOnShow();
    TControl::SetVisible(true);
    onShow_(this);
    ui::Current().FormVisibilityChanged(*this, true);
    FocusFirst();
    return;
  }
  onHide_(this);
  TControl::SetVisible(false);
  ui::Current().FormVisibilityChanged(*this, false);
  if (Active()) {
    TCustomForm* next = nullptr;
    for (TCustomForm* f : Screen()->forms_)
      if (f != this && f->Visible()) {
        next = f;
        break;
      }
    if (next)
      next->FocusFirst();
    else
      Screen()->SetFocus(nullptr, nullptr);
  }
}

// The flag is reset first so that SetVisible(true) does not return early and the full show path
// runs.
void TCustomForm::Loaded() {
  TWinControl::Loaded();
  if (Visible()) {
    TControl::SetVisible(false);
    SetVisible(true);
  }
}

// The Done destructor runs whether RunModal returns or throws. It clears modal_, re-enables only
// the disabled forms still registered with the screen (a form freed meanwhile is skipped), and
// hides this form. modalResult_ is copied into the return value before Done runs.
TModalResult TCustomForm::ShowModal() {
  if (Visible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  modalResult_ = mrNone;
  modal_ = true;
  // The rest of the application takes no input meanwhile: the other shown
  // forms are disabled until the modal form closes.
  std::vector<TCustomForm*> disabled;
  for (TCustomForm* f : Screen()->forms_)
    if (f != this && f->Visible() && f->Enabled()) disabled.push_back(f);
  for (TCustomForm* f : disabled) f->SetEnabled(false);
  struct Done {
    TCustomForm* f;
    std::vector<TCustomForm*>& disabled;
    ~Done() {
      f->modal_ = false;
      for (TCustomForm* other : disabled)
        if (std::find(Screen()->forms_.begin(), Screen()->forms_.end(), other) != Screen()->forms_.end())
          other->SetEnabled(true);
      f->Hide();  // activates the previous form, enabled again
    }
  } done{this, disabled};
  Show();
  ui::Current().RunModal(*this);
  return modalResult_;
}

// canClose starts true; an OnCloseQuery handler may set it false.
bool TCustomForm::CloseQuery() {
  bool canClose = true;
  onCloseQuery_(this, canClose);
  return canClose;
}

// The action starts as caHide and only caNone refuses the close; caFree is not acted on here.
bool TCustomForm::CloseModal() {
  bool ok = CloseQuery();
  if (ok) {
    TCloseAction action = caHide;
    onClose_(this, action);
    ok = action != caNone;
  }
  if (!ok) modalResult_ = mrNone;
  return ok;
}

// A modal form only gets mrCancel, and its modal run does the rest. Closing the main form hides it
// and terminates the application for any action except caNone. Any other form is hidden, and with
// caFree it is deleted later through a posted CM_RELEASE, so it is not deleted while Close or its
// caller is still running on it.
void TCustomForm::Close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  onClose_(this, action);
  if (action == caNone) return;
  if (Application()->MainForm() == this) {
    Hide();
    Application()->Terminate();
    return;
  }
  Hide();
  if (action == caFree) vozez::PostMessage(Handle(), CM_RELEASE, 0, 0);
}

void TCustomForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    // Returns at once after `delete this`, so no member is touched afterwards.
    case CM_RELEASE: delete this; return;
    case WM_CLOSE: Close(); return;
    case WM_KEYDOWN: m.Result = PressKey(static_cast<std::uint16_t>(m.WParam)); return;
    default: TWinControl::WndProc(m);
  }
}

// When the form is not active, the remembered control stands in for the focused one. Enter is
// offered first to the focused control with the second argument true. If that control wants Enter,
// it is left alone. Otherwise Enter goes to every focusable control in tab order with the argument
// false, and the first one to accept it wins.
bool TCustomForm::PressKey(std::uint16_t key) {
  TWinControl* focused = Active() ? Screen()->ActiveControl() : activeControl_;
  // Enter and Esc reach the form's controls (a default or cancel button)
  // in tab order, those that can take the focus.
  auto offerToControls = [this](std::uint16_t k) {
    for (TWinControl* w : TabList())
      if (w->CanFocus() && w->DialogKey(k, false)) return true;
    return false;
  };
  switch (key) {
    case VK_RETURN:
      if (focused && focused->DialogKey(key, true)) return true;
      if (focused && focused->WantsReturn()) return false;
      return offerToControls(key);
    case VK_ESCAPE: return offerToControls(key);
    case VK_TAB:
      SelectNext(focused, true, true);
      return true;
    case VK_SPACE: return focused && focused->DialogKey(key, true);
    default: return false;
  }
}

// Components that are not controls yield null.
TControl* TCustomForm::FindControl(std::string_view name) const {
  return dynamic_cast<TControl*>(FindComponent(name));
}

// When the form is the root, owned components with no parent are reported after the child
// controls.
void TCustomForm::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  TWinControl::GetChildren(proc, root);
  if (root == this)
    for (int i = 0; i < ComponentCount(); ++i)
      if (!Components(i)->HasParent()) proc(Components(i));
}

// ---------------------------------------------------------------------------
// TScreen

VOZEZ_IMPLEMENT_CLASS(TScreen, TComponent)

TScreen::TScreen(TComponent* owner) : TComponent(owner) {}
TScreen::~TScreen() = default;

int TScreen::Width() const { return ui::Current().ScreenWidth(); }
int TScreen::Height() const { return ui::Current().ScreenHeight(); }

// Counts only the TForm entries; Forms(i) indexes that filtered sequence, while CustomForms
// indexes forms_ directly.
int TScreen::FormCount() const {
  return static_cast<int>(std::count_if(forms_.begin(), forms_.end(),
                                        [](TCustomForm* f) { return dynamic_cast<TForm*>(f) != nullptr; }));
}

// k counts down only on TForm entries: for forms_ [TForm A, TCustomForm B, TForm C], Forms(1)
// returns C. A negative or too-large i never reaches 0, so it throws.
TForm* TScreen::Forms(int i) const {
  int k = i;
  for (TCustomForm* f : forms_)
    if (auto* form = dynamic_cast<TForm*>(f); form && k-- == 0) return form;
  throw EListError("List index out of bounds (" + IntToStr(i) + ")");
}

TForm* TScreen::ActiveForm() const { return dynamic_cast<TForm*>(activeForm_); }

void TScreen::AddForm(TCustomForm* f) { forms_.push_back(f); }

// Clears the active form and control and raises the screen events, but does not activate another
// form.
void TScreen::RemoveForm(TCustomForm* f) {
  std::erase(forms_, f);
  if (activeForm_ != f) return;
  activeForm_ = nullptr;
  const bool hadControl = activeControl_ != nullptr;
  activeControl_ = nullptr;
  onActiveFormChange_(this);
  if (hadControl) onActiveControlChange_(this);
}

// The state is updated before any callback runs, so handlers see the new form and control. The new
// form moves to the front of forms_, which keeps the list in most-recently-active order. Events
// run in this order: old Deactivated, new Activated, form change, control change.
void TScreen::SetFocus(TCustomForm* form, TWinControl* control) {
  TCustomForm* old = activeForm_;
  const bool formChanged = form != old;
  const bool controlChanged = control != activeControl_;
  activeForm_ = form;
  activeControl_ = control;
  if (formChanged && form) {
    std::erase(forms_, form);
    forms_.insert(forms_.begin(), form);
  }
  if (formChanged) {
    if (old) old->Deactivated();
    if (form) form->Activated();
    onActiveFormChange_(this);
  }
  if (controlChanged) onActiveControlChange_(this);
}

// Acts only when the focused control is `c` or lies inside it.
void TScreen::ControlGone(TControl* c) {
  if (!activeControl_ || !IsControlInside(activeControl_, c)) return;
  activeControl_ = nullptr;
  onActiveControlChange_(this);
}

TCustomForm* GetParentForm(const TControl* control) {
  return control ? dynamic_cast<TCustomForm*>(control->ParentForm()) : nullptr;
}

// Created on the first call and never deleted.
TScreen* Screen() {
  static TScreen* screen = new TScreen(nullptr);
  return screen;
}

}  // namespace vozez
