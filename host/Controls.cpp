/*
 * Implements the control tree: parent and child links, property tables with "stored" predicates,
 * edge alignment layout, tab order and focus, font and colour inheritance, and a registry that
 * maps integer handles to live windowed controls. SetParent detaches from the old parent and
 * attaches to the new one, then ParentChanged pulls the inherited font and colour down the tree.
 * SetBounds, SetAlign and SetVisible call RequestAlign, which runs the parent's AlignControls, and
 * the parent's aligning_ flag stops that from recursing. Focus changes, hidden or disabled
 * controls and removed controls are reported to the form returned by ParentForm. The handle map is
 * shared across threads and guarded by a single mutex.
 */
#include "host/Controls.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <unordered_map>

namespace vozez {

namespace handles {
// Live windows by handle, for PostMessage from any thread.
std::mutex& Lock() {
  // A function-local static is initialised once, even when the first calls race from several
  // threads.
  static std::mutex m;
  return m;
}
std::unordered_map<std::uintptr_t, TWinControl*>& Map() {
  // The map is allocated with new and never deleted, so it is not destroyed at exit and stays
  // usable by destructors that run during static teardown.
  static auto* m = new std::unordered_map<std::uintptr_t, TWinControl*>;
  return *m;
}
std::uintptr_t Next() {
  // The counter is atomic, so concurrent constructors get distinct handles: 0x10000, then 0x10004,
  // then 0x10008, and so on.
  static std::atomic<std::uintptr_t> next{0x10000};
  return next.fetch_add(4);
}
}  // namespace handles

namespace {
// Maps cursor constants to the names used by the Cursor property's idents.
constexpr TIdentEntry kCursorNames[] = {
    {crDefault, "crDefault"}, {crArrow, "crArrow"},         {crIBeam, "crIBeam"},
    {crHourGlass, "crHourGlass"}, {crHandPoint, "crHandPoint"},
};
}  // namespace

constinit const TIntegerIdents kCursorIdents{"TCursor", kCursorNames};

const TEnumInfo kAlignInfo{"TAlign", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}};

// Walks up from c itself, so a control counts as inside itself. A null c returns false.
bool IsControlInside(const TControl* c, const TControl* ancestor) {
  for (; c; c = c->Parent())
    if (c == ancestor) return true;
  return false;
}

// The hint has the form "short|long", so "Save|Save the file" gives "Save". Without a bar, the
// whole hint is returned.
String GetShortHint(const String& hint) {
  auto bar = hint.find('|');
  return bar == String::npos ? hint : hint.substr(0, bar);
}

// Splits at the first bar only: "a|b|c" gives "b|c". Without a bar, the whole hint is returned.
String GetLongHint(const String& hint) {
  auto bar = hint.find('|');
  return bar == String::npos ? hint : hint.substr(bar + 1);
}

// ---------------------------------------------------------------------------
// TControl

const TClassInfo& TControl::StaticClass() {
  using P = TProp<TControl>;
  // One predicate is shared by Width and Height.
  auto sizeStored = [](const TObject& o) { return static_cast<const TControl&>(o).IsSizeStored(); };
  // Built once on first call. Later calls return the same table.
  static const TClassInfo info(
      "TControl", &TComponent::StaticClass(), nullptr, nullptr,
      {P::Int("Left", &TControl::Left, &TControl::SetLeft),
       P::Int("Top", &TControl::Top, &TControl::SetTop),
       P::Int("Width", &TControl::Width, &TControl::SetWidth).WithStored(sizeStored),
       P::Int("Height", &TControl::Height, &TControl::SetHeight).WithStored(sizeStored),
       P::Enum("Align", kAlignInfo, &TControl::Align, &TControl::SetAlign, alNone),
       P::Int("Cursor", &TControl::Cursor, &TControl::SetCursor, crDefault).WithIdents(kCursorIdents),
       P::Bool("Enabled", &TControl::Enabled, &TControl::SetEnabled, true),
       P::Bool("ParentColor", &TControl::ParentColor, &TControl::SetParentColor, false),
       P::Int("Color", &TControl::Color, &TControl::SetColor)
           .WithIdents(kColorIdents)
           .WithStored([](const TObject& o) {
             auto& c = static_cast<const TControl&>(o);
             // Stored only when the colour is not inherited and differs from DefaultColor.
             return !c.ParentColor() && c.Color() != c.DefaultColor();
           }),
       P::Bool("ParentFont", &TControl::ParentFont, &TControl::SetParentFont)
           .WithStored([](const TObject& o) {
             // Forms do not follow a parent; other controls do by default.
             auto& c = static_cast<const TControl&>(o);
             // Stored when the value differs from the per-kind default: true on a form, false on
             // any other control.
             return c.ParentFont() == c.IsForm();
           }),
       P::Object("Font", &TControl::Font, &TControl::SetFont)
           .WithStored([](const TObject& o) { return !static_cast<const TControl&>(o).ParentFont(); }),
       P::Str("Hint", &TControl::Hint, &TControl::SetHint),
       P::Bool("ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint, true),
       P::Bool("ShowHint", &TControl::ShowHint, &TControl::SetShowHint)
           .WithStored([](const TObject& o) { return !static_cast<const TControl&>(o).ParentShowHint(); }),
       P::Bool("Visible", &TControl::Visible, &TControl::SetVisible)
           .WithStored([](const TObject& o) {
             auto& c = static_cast<const TControl&>(o);
             // Same pattern: stored when a form is visible or when a non-form control is hidden.
             return c.Visible() == c.IsForm();
           })},
      {});
  return info;
}

TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {
  // Every font change, including the Assign in ParentChanged, comes back through FontChanged.
  font_->SetOnChange(TNotifyEvent::Bind<&TControl::FontChanged>(this));
}

TControl::~TControl() {
  // Detaching keeps the parent's control and tab lists free of a dangling pointer.
  if (parent_) parent_->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  // Walks up from the new parent. Finding this would create a cycle, so it throws before any state
  // changes.
  for (const TControl* p = parent; p; p = p->parent_)
    if (p == this) throw EInvalidOperation("Control '" + Name() + "' cannot be its own parent");
  if (parent_) parent_->RemoveControl(this);
  // Removing from the old parent before inserting keeps the control in one parent's list.
  // ParentChanged then applies inherited values.
  if (parent) parent->InsertControl(this);
  ParentChanged();
}

TComponent* TControl::GetParentComponent() const { return parent_; }

void TControl::SetParentComponent(TComponent* parent) {
  // A parent that is not a TWinControl is ignored.
  if (auto* w = dynamic_cast<TWinControl*>(parent)) SetParent(w);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Negative sizes clamp to 0 before the comparison. A 0x10 control at the origin given
  // (0,0,-5,10) is left unchanged.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Only aligned controls make the parent lay out again.
  if (align_ != alNone) RequestAlign();
}

void TControl::RequestAlign() {
  // Skipped while the parent is inside AlignControls, because that loop itself calls SetBounds on
  // its children.
  if (parent_ && !parent_->aligning_) parent_->AlignControls();
}

void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  align_ = a;
  RequestAlign();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  // Hiding reports to the form, so focus can leave this control.
  if (!v) LoseFocus();
  if (align_ != alNone) RequestAlign();
}

// Any invisible control on the way up gives false. Otherwise the result is whether the topmost
// ancestor is a form. The loop exits only by returning or by the break at the root, so c is never
// null at the end.
bool TControl::Showing() const {
  const TControl* c = this;
  for (; c; c = c->parent_) {
    if (!c->visible_) return false;
    if (!c->parent_) break;
  }
  return c->IsForm();
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  if (!v) LoseFocus();
}

void TControl::LoseFocus() {
  TWinControl* f = ParentForm();
  // The form itself is not reported to itself.
  if (f && f != this) f->ControlHiddenOrDisabled(this);
}

TWinControl* TControl::ParentForm() const { return parent_ ? parent_->ParentForm() : nullptr; }

bool TControl::IsForm() const { return ParentForm() == this; }

void TControl::SetText(const String& s) {
  // Equal text skips both StoreText and TextChanged.
  if (s == GetText()) return;
  StoreText(s);
  TextChanged();
}

bool TControl::ShowHint() const {
  // Defers up the chain while inheritance is on. A control with no parent uses its own value.
  if (parentShowHint_ && parent_) return parent_->ShowHint();
  return showHint_;
}

void TControl::SetShowHint(bool v) {
  showHint_ = v;
  // An explicit value ends inheritance, which is why the ShowHint property is then stored.
  parentShowHint_ = false;
}

void TControl::SetParentFont(bool v) {
  parentFont_ = v;
  // Turning inheritance on pulls the parent's font at once. Turning it off keeps the current font.
  if (v) ParentChanged();
}

void TControl::SetColor(TColor c) {
  color_ = c;
  // colorSet_ marks the colour as set. Children are refreshed so those with ParentColor copy the
  // new value.
  colorSet_ = true;
  parentColor_ = false;
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (int i = 0; i < w->ControlCount(); ++i) w->Controls(i)->ParentChanged();
}

void TControl::SetParentColor(bool v) {
  parentColor_ = v;
  if (v) ParentChanged();
}

void TControl::SetAutoSize(bool v) {
  if (v == autoSize_) return;
  autoSize_ = v;
  // Turning AutoSize off leaves the current size as it is.
  if (v) AdjustSize();
}

void TControl::Click() { onClick_(this); }

std::intptr_t TControl::Perform(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // Result starts at 0, so a WndProc that does not set it, like the empty base one, makes Perform
  // return 0.
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage&) {}

void TControl::ParentChanged() {
  if (!parent_) return;
  // SameAs avoids a needless OnChange. updatingFont_ tells FontChanged that this change is
  // inherited, so parentFont_ stays on.
  if (parentFont_ && !font_->SameAs(*parent_->Font())) {
    updatingFont_ = true;
    font_->Assign(parent_->Font());
    updatingFont_ = false;
  }
  if (parentColor_) {
    color_ = parent_->Color();
    colorSet_ = true;
  }
}

void TControl::FontChanged(TObject*) {
  // A direct font edit ends inheritance. The change is then pushed to direct children.
  if (!updatingFont_) parentFont_ = false;
  AdjustSize();
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (int i = 0; i < w->ControlCount(); ++i) w->Controls(i)->ParentChanged();
}

void TControl::Loaded() {
  TComponent::Loaded();
  // After loading, inherited values and the size are reapplied.
  ParentChanged();
  AdjustSize();
}

TPoint TControl::TextExtent(const String& s) const {
  // Estimates size from the font height alone. For h=11 the character width is (55+5)/11=5 and the
  // line height is 13.
  const int h = std::max(1, std::abs(font_->Height()));
  const int charWidth = std::max(1, (h * 5 + 5) / 11);
  const int lineHeight = h + 2;
  int lines = 1, longest = 0;
  std::size_t start = 0;
  for (;;) {
    // CR, LF and CRLF each end a line, and CRLF counts once. "ab\r\ncde" at h=11 gives 2 lines,
    // longest 3, so {15, 26}. A trailing break adds an empty line.
    std::size_t end = s.find_first_of("\r\n", start);
    longest = std::max(longest, Utf8Length(std::string_view(s).substr(start, end - start)));
    if (end == String::npos) break;
    if (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ++end;
    start = end + 1;
    ++lines;
  }
  return {longest * charWidth, lines * lineHeight};
}

// ---------------------------------------------------------------------------
// TWinControl

const TClassInfo& TWinControl::StaticClass() {
  using P = TProp<TWinControl>;
  static const TClassInfo info(
      "TWinControl", &TControl::StaticClass(), nullptr, nullptr,
      {P::Int("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
           .WithStored([](const TObject& o) { return static_cast<const TWinControl&>(o).Parent() != nullptr; }),
       P::Bool("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop)
           .WithStored([](const TObject& o) {
             auto& w = static_cast<const TWinControl&>(o);
             return w.TabStop() != w.DefaultTabStop();
           })},
      {});
  return info;
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner), handle_(handles::Next()) {
  std::lock_guard lock(handles::Lock());
  // The handle is registered under the lock, so FromHandle on another thread sees either no entry
  // or this object.
  handles::Map()[handle_] = this;
}

TWinControl::~TWinControl() {
  {
    std::lock_guard lock(handles::Lock());
    // Unregistering first means lookups that start after this point return nullptr.
    handles::Map().erase(handle_);
  }
  // The form learns this window is gone. The loop below iterates a copy because RemoveControl
  // erases from controls_.
  if (TWinControl* f = ParentForm(); f && f != this) f->ControlGone(this);
  // Children owned elsewhere survive without a parent.
  for (TControl* c : std::vector<TControl*>(controls_)) RemoveControl(c);
}

TWinControl* TWinControl::FromHandle(std::uintptr_t h) {
  std::lock_guard lock(handles::Lock());
  auto it = handles::Map().find(h);
  // Unknown or unregistered handles give nullptr.
  return it == handles::Map().end() ? nullptr : it->second;
}

void TWinControl::InsertControl(TControl* c) {
  // No duplicate check is made. SetParent removes the control from its old parent before calling
  // this.
  controls_.push_back(c);
  c->parent_ = this;
  if (auto* w = dynamic_cast<TWinControl*>(c)) {
    tabList_.push_back(w);
    // The window is appended first, and then its pending order moves it. With pending 0 and two
    // existing windows, it ends up first. std::exchange resets the pending value to -1.
    if (w->pendingTabOrder_ >= 0) w->SetTabOrder(std::exchange(w->pendingTabOrder_, -1));
  }
  if (c->align_ != alNone) AlignControls();
}

void TWinControl::RemoveControl(TControl* c) {
  // The form is told while c still has its parent.
  if (TWinControl* f = ParentForm()) f->ControlGone(c);
  std::erase(controls_, c);
  tabList_.erase(std::remove_if(tabList_.begin(), tabList_.end(),
                                [c](TWinControl* w) { return static_cast<TControl*>(w) == c; }),
                 tabList_.end());
  c->parent_ = nullptr;
  if (c->align_ != alNone) AlignControls();
}

int TWinControl::TabOrder() const {
  // Without a parent, this returns the pending order, or -1 if there is none.
  if (!Parent()) return pendingTabOrder_;
  const auto& list = Parent()->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int order) {
  if (!Parent()) {
    // Negative orders are stored as -1, meaning none.
    pendingTabOrder_ = order < 0 ? -1 : order;  // applied when it gets a parent
    return;
  }
  auto& list = Parent()->tabList_;
  std::erase(list, this);
  // With 3 other windows, order 10 becomes 3 (the end) and order -2 becomes 0.
  order = std::clamp(order, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + order, this);
}

// This window and every ancestor must be visible and enabled, and a form must exist.
bool TWinControl::CanFocus() const {
  const TControl* c = this;
  for (; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return ParentForm() != nullptr;
}

void TWinControl::SetFocus() {
  TWinControl* form = ParentForm();
  if (!form || !CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  // A form focusing itself passes nullptr as the control.
  form->FocusControl(form == this ? nullptr : this);
}

bool TWinControl::Focused() const {
  const TWinControl* form = ParentForm();
  return form && form->FocusedControl() == this;
}

// Depth-first, each window before its descendants. Panel P with children A and B, followed by C,
// gives P, A, B, C.
std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> out;
  for (TWinControl* w : tabList_) {
    out.push_back(w);
    auto sub = w->TabList();
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Searches the flattened tab list circularly, reversed when going backward. Windows with children
// are skipped.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool checkTabStop) const {
  auto list = TabList();
  if (list.empty()) return nullptr;
  if (!forward) std::reverse(list.begin(), list.end());
  auto it = std::find(list.begin(), list.end(), current);
  const std::size_t n = list.size();
  // An unknown current starts at n-1, so index 0 is tried first. The current window is tried last,
  // at k=n.
  std::size_t start = it == list.end() ? n - 1 : static_cast<std::size_t>(it - list.begin());
  for (std::size_t k = 1; k <= n; ++k) {
    TWinControl* w = list[(start + k) % n];
    if (w->CanFocus() && (!checkTabStop || w->TabStop()) && w->ControlCount() == 0) return w;
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool forward, bool checkTabStop) {
  // If no candidate is found, focus does not change.
  if (TWinControl* w = FindNextControl(current, forward, checkTabStop)) w->SetFocus();
}

// The base version handles no keys.
bool TWinControl::DialogKey(std::uint16_t, bool) { return false; }

void TWinControl::SetBounds(int left, int top, int width, int height) {
  const int w0 = Width(), h0 = Height();
  TControl::SetBounds(left, top, width, height);
  // Only a size change lays out children again. A move does not.
  if (Width() != w0 || Height() != h0) AlignControls();
}

void TWinControl::AlignControls() {
  // Skipped while loading. Loaded runs it afterwards.
  if (aligning_ || IsLoading()) return;
  aligning_ = true;
  // r shrinks as edges are claimed. A 100x80 client with a 20-high top child, a 30-wide left child
  // and a client child gives (0,0,100,20), (0,20,30,60) and (30,20,70,60).
  TRect r{0, 0, ClientWidth(), ClientHeight()};
  auto place = [](TControl* c, int l, int t, int w, int h) {
    c->SetBounds(l, t, w, h);  // aligning_ of this parent stops recursion
  };
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient})
    for (TControl* c : controls_) {
      // Hidden controls take no space. Controls with the same alignment are placed in controls_
      // order.
      if (c->align_ != a || !c->Visible()) continue;
      switch (a) {
        case alTop:
          place(c, r.Left, r.Top, r.Width(), c->Height());
          r.Top += c->Height();
          break;
        case alBottom:
          place(c, r.Left, r.Bottom - c->Height(), r.Width(), c->Height());
          r.Bottom -= c->Height();
          break;
        case alLeft:
          place(c, r.Left, r.Top, c->Width(), r.Height());
          r.Left += c->Width();
          break;
        case alRight:
          place(c, r.Right - c->Width(), r.Top, c->Width(), r.Height());
          r.Right -= c->Width();
          break;
        default:
          place(c, r.Left, r.Top, r.Width(), r.Height());
          break;
      }
    }
  aligning_ = false;
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Runs after TControl::Loaded, since AlignControls did nothing while loading.
  AlignControls();
}

void TWinControl::ParentChanged() {
  TControl::ParentChanged();
  // Recurses so the whole subtree picks up inherited values.
  for (TControl* c : controls_) c->ParentChanged();
}

void TWinControl::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  // Only children whose owner is root are passed to proc.
  for (TControl* c : controls_)
    if (c->Owner() == root) proc(c);
}

const TClassInfo& TGraphicControl::StaticClass() {
  // Adds no properties of its own beyond those of TControl.
  static const TClassInfo info("TGraphicControl", &TControl::StaticClass(), nullptr, nullptr, {}, {});
  return info;
}

const TClassInfo& TCustomControl::StaticClass() {
  // Adds no properties of its own beyond those of TWinControl.
  static const TClassInfo info("TCustomControl", &TWinControl::StaticClass(), nullptr, nullptr, {}, {});
  return info;
}

}  // namespace vozez
