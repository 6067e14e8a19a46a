// Controls: the visual component base TControl, the windowed control
// TWinControl with children, tab order and focus, and the two bases for
// controls without (TGraphicControl) and with (TCustomControl) a window.
//
// Controls are models: position, size, texts, fonts and state live here and
// a UI backend renders them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/Classes.h"
#include "host/Graphics.h"
#include "host/Messages.h"

namespace vozez {

class TWinControl;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
extern const TEnumInfo kAlignInfo;

/// Cursor shapes (negative ids are the stock cursors).
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;
/// The names of the cursors above, for form files.
extern const TIntegerIdents kCursorIdents;

using TKeyEvent = TEvent<void(TObject* Sender, std::uint16_t& Key)>;

/// A visual component: bounds relative to its parent, visibility, enabled
/// state, text, hint, font, colour, cursor, alignment and a click event.
///
/// A control is owned (freed) by its owner, usually the form; its parent
/// (the control it lies on) only lists it. Freeing a control removes it
/// from its parent and from the focus state of its form and the screen.
class TControl : public TComponent {
  VOZEZ_CLASS(TControl, TComponent)
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  /// Moves the control onto `parent` (null: off any parent). Raises
  /// EInvalidOperation when `parent` is this control or one of its children.
  virtual void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  /// Sets position and size at once; negative sizes become 0. The parent
  /// re-aligns its aligned children afterwards.
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  /// Size of the area inside the control's frame.
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  virtual void SetClientWidth(int v) { SetWidth(v); }
  virtual void SetClientHeight(int v) { SetHeight(v); }

  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  /// Visible, and so are all parents up to a form that is shown.
  bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool v);

  /// Caption and Text are the same string (the control's text).
  String Caption() const { return GetText(); }
  void SetCaption(const String& s) { SetText(s); }
  String Text() const { return GetText(); }
  void SetText(const String& s);

  const String& Hint() const { return hint_; }
  void SetHint(const String& s) { hint_ = s; }
  /// Whether the hint is shown: the parent's setting while ParentShowHint.
  bool ShowHint() const;
  void SetShowHint(bool v);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool v) { parentShowHint_ = v; }

  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor c) { cursor_ = c; }

  /// The control's own font object (never replaced; SetFont copies).
  TFont* Font() const { return font_.get(); }
  void SetFont(const TFont* f) { font_->Assign(f); }
  /// True while the control uses its parent's font; set false by any change
  /// of Font.
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);
  TColor Color() const { return colorSet_ ? color_ : DefaultColor(); }
  void SetColor(TColor c);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool v);

  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);

  TNotifyEvent OnClick() const { return onClick_; }
  void SetOnClick(TNotifyEvent e) { onClick_ = e; }
  /// The user's click: raises OnClick.
  virtual void Click();

  /// The form the control lies on (the control itself for a form), or
  /// null. A form answers for itself; any other control asks its parent.
  virtual TWinControl* ParentForm() const;
  /// True for a form (a top-level window that keeps the focus of the
  /// controls on it).
  bool IsForm() const;

  /// Sends a message to the control's window procedure; returns its Result.
  std::intptr_t Perform(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void Loaded() override;

 protected:
  virtual String GetText() const { return text_; }
  virtual void StoreText(const String& s) { text_ = s; }
  /// Called after the text changed.
  virtual void TextChanged() { AdjustSize(); }
  /// AutoSize: fits the size to the content (nothing in the base).
  virtual void AdjustSize() {}
  /// The colour a new control of this class has (and that is not stored).
  virtual TColor DefaultColor() const { return clBtnFace; }
  /// False for classes whose Width/Height are stored another way (forms).
  virtual bool IsSizeStored() const { return true; }
  virtual void WndProc(TMessage& message);
  /// Copies the parent's font and colour where Parent* is set, recursively.
  virtual void ParentChanged();
  bool IsLoading() const { return HasState(csLoading); }
  /// Text width and height of `s` in the model's metrics for this font:
  /// average character width times the longest line, line height times lines.
  TPoint TextExtent(const String& s) const;

  String text_;

 private:
  friend class TWinControl;
  void FontChanged(TObject*);
  void RequestAlign();
  /// Hidden or disabled: the focus moves to the form's next control.
  void LoseFocus();

  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  String hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  TCursor cursor_ = crDefault;
  std::unique_ptr<TFont> font_;
  bool parentFont_ = true;
  bool updatingFont_ = false;
  TColor color_ = clBtnFace;
  bool colorSet_ = false;
  bool parentColor_ = false;
  bool transparent_ = false;
  bool autoSize_ = false;
  TNotifyEvent onClick_;
};

/// A control with a window: child controls, a tab order, the keyboard focus.
class TWinControl : public TControl {
  VOZEZ_CLASS(TWinControl, TControl)
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  /// The window handle: unique among live windows, never 0.
  std::uintptr_t Handle() const { return handle_; }

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int i) const { return controls_.at(static_cast<std::size_t>(i)); }

  /// Position among the parent's windowed children for Tab. Setting moves
  /// the control there (clamped); without a parent the value waits for one.
  int TabOrder() const;
  void SetTabOrder(int order);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }

  /// True when the control can take the focus: it and every parent up to
  /// its form are visible and enabled, and the form is shown.
  virtual bool CanFocus() const;
  /// Moves the focus here (and activates the form). Raises
  /// EInvalidOperation ("Cannot focus a disabled or invisible window") when
  /// CanFocus is false.
  void SetFocus();
  /// True when this control has the focus.
  bool Focused() const;
  /// The windowed children in tab order, recursively (depth first).
  std::vector<TWinControl*> TabList() const;
  /// The next control after `current` in tab order that can take the
  /// focus (and has TabStop when `checkTabStop`), wrapping around; null when
  /// there is none.
  TWinControl* FindNextControl(TWinControl* current, bool forward, bool checkTabStop) const;
  /// Focuses FindNextControl(current, ...), if any.
  void SelectNext(TWinControl* current, bool forward, bool checkTabStop);

  /// A dialog key (VK_RETURN, VK_ESCAPE, VK_SPACE) pressed on the control's
  /// form, offered to the focused control (`focused` true) and then, for
  /// Enter and Esc, to the controls of the form: the control answers it
  /// itself (a button clicks, a check box toggles) and returns true when
  /// it acted. The base acts on none.
  virtual bool DialogKey(std::uint16_t key, bool focused);

  TNotifyEvent OnEnter() const { return onEnter_; }
  void SetOnEnter(TNotifyEvent e) { onEnter_ = e; }
  TNotifyEvent OnExit() const { return onExit_; }
  void SetOnExit(TNotifyEvent e) { onExit_ = e; }

  /// Lays out the aligned children (alTop, alBottom, alLeft, alRight,
  /// alClient, in that order of precedence and in child order within each).
  void AlignControls();

  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;
  void SetBounds(int left, int top, int width, int height) override;
  void Loaded() override;

  /// The live window with handle `h`, or null.
  static TWinControl* FromHandle(std::uintptr_t h);

 protected:
  virtual void DoEnter() { onEnter_(this); }
  virtual void DoExit() { onExit_(this); }
  /// True for controls that take Enter themselves (a multi-line memo).
  virtual bool WantsReturn() const { return false; }
  /// The TabStop of a new control of this class (not stored).
  virtual bool DefaultTabStop() const { return false; }
  void ParentChanged() override;

  // A form answers these for the controls on it; on any other control
  // (`this` being the top of a tree that is no form) they do nothing.
  /// `c`, on this form, was hidden or disabled: when the focus was on it or
  /// inside it, the focus moves to the form's first control that can take it.
  virtual void ControlHiddenOrDisabled(TControl*) {}
  /// `c` leaves this form (taken off its parent, or freed): the form and
  /// the screen no longer keep it as their focused control.
  virtual void ControlGone(TControl*) {}
  /// Activates this form with `c` (null: the form itself) focused.
  virtual void FocusControl(TWinControl*) {}
  /// The control that has the focus while this form is active, else null.
  virtual TWinControl* FocusedControl() const { return nullptr; }

 private:
  friend class TControl;
  friend class TCustomForm;
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);

  std::uintptr_t handle_;
  std::vector<TControl*> controls_;  // in insertion order
  std::vector<TWinControl*> tabList_;
  bool tabStop_ = false;
  int pendingTabOrder_ = -1;
  bool aligning_ = false;
  TNotifyEvent onEnter_, onExit_;
};

/// A control without a window (labels, images).
class TGraphicControl : public TControl {
  VOZEZ_CLASS(TGraphicControl, TControl)
 public:
  explicit TGraphicControl(TComponent* owner) : TControl(owner) {}
};

/// A windowed control that paints itself (panels, group boxes).
class TCustomControl : public TWinControl {
  VOZEZ_CLASS(TCustomControl, TWinControl)
 public:
  explicit TCustomControl(TComponent* owner) : TWinControl(owner) {}
};

/// True when `c` is `ancestor` or lies (at any depth) on it.
bool IsControlInside(const TControl* c, const TControl* ancestor);

/// The part of a hint before '|' (the whole hint without one).
String GetShortHint(const String& hint);
/// The part of a hint after '|' (the whole hint without one).
String GetLongHint(const String& hint);

}  // namespace vozez
