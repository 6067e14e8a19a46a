/*
 * Checks form controls and marks the ones that fail. A processor owns a collection of providers,
 * and each provider is tied to one control. Execute runs every provider's InternalCheck, which
 * sets csValid or csFailed. If any provider fails, each provider's mark image is then placed or
 * hidden, the first focusable failed control takes focus, and one beep sounds. A watch component
 * clears a provider's pointers when its control or mark image is freed. The classes are registered
 * during static initialization so that form files can name them.
 */
#include "checks/QZLChecks.h"

#include <cmath>
#include <utility>

#include "host/Dialogs.h"
#include "host/StdCtrls.h"
#include "host/SysUtils.h"

namespace vozez {

namespace {

// Each constructor sets one of these hints, and its HintMustBeStored compares against the same
// constant, so changing a text also changes which hint counts as the default. kHintNumeric is a
// template that GetHintText fills in.
constexpr const char* kHintBase = "Check failed.";
constexpr const char* kHintEdit = "Editbox can not be empty";
constexpr const char* kHintNumeric = "Editbox must contain the value in range betwen %f and %f";
constexpr const char* kHintCheckbox = "Checkbox must be checked";
constexpr const char* kHintCombobox = "Editbox can not be empty";

/// Gap between a control and its failure mark, in pixels.
constexpr int kMarkGap = 5;
/// The transparent background colour of the default mark.
constexpr TColor kMarkBackground = 0xFF00FF;

// This cast accepts null and returns nullptr for a null object or an unrelated class, so each
// caller can test the control's kind and use it in one condition.
template <class T>
T* As(TObject* o) {
  return o && o->InheritsFrom(&T::StaticClass()) ? static_cast<T*>(o) : nullptr;
}

}  // namespace

/// Tells its provider when the watched control or failure-mark image is
/// freed. Owned by the provider; has no owner itself.
class TQZLCheckWatch : public TComponent {
 public:
  // It has no owner, so only the provider's FWatch member ever destroys it.
  explicit TQZLCheckWatch(TQZLCheckProvider* provider) : TComponent(nullptr), provider_(provider) {}

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    // The watch subscribes to both the control and the mark image, so ControlGone matches the
    // freed component against each pointer.
    if (op == TOperation::opRemove) provider_->ControlGone(c);
  }

 private:
  TQZLCheckProvider* provider_;
};

// ---------------------------------------------------------------------------
// Base provider

const TClassInfo& TQZLCheckProvider::StaticClass() {
  using P = TProp<TQZLCheckProvider>;
  using C = TQZLCheckProvider;
  // HintText is stored only when the virtual HintMustBeStored says so, so each subclass leaves its
  // own default hint out of the stream. Items have no plain constructor; the collection creates
  // them through ItemConstructor.
  static const TClassInfo info(
      "TQZLCheckProvider", &TCollectionItem::StaticClass(), nullptr, ItemConstructor<C>(),
      {P::Object("Picture", &C::Picture, &C::SetPicture),
       P::Ref<TControl>("CheckControl", &C::GetCheckControl, &C::SetCheckControl),
       P::Str("HintText", &C::HintText, &C::SetHintText).WithStored([](const TObject& o) {
         return static_cast<const C&>(o).HintMustBeStored();
       }),
       P::Bool("FocusOnError", &C::FocusOnError, &C::SetFocusOnError, true),
       P::Event<TNotifyEvent>("OnCheck", &C::OnCheck, &C::SetOnCheck)},
      {});
  return info;
}

TQZLCheckProvider::TQZLCheckProvider(TCollection* Collection)
    : TCollectionItem(Collection),
      FPicture(std::make_unique<TPicture>()),
      FHintText(kHintBase),
      FWatch(std::make_unique<TQZLCheckWatch>(this)) {}

TQZLCheckProvider::~TQZLCheckProvider() {
  // The watch goes first, so that freeing the image below calls nothing back.
  FWatch.reset();
  delete std::exchange(FLinkedImage, nullptr);
  FPicture.reset();
}

void TQZLCheckProvider::SetCheckControl(TControl* Value) {
  if (Value == FCheckControl) return;
  // The subscription stays when the old control is also the mark image, because the watch still
  // needs the image's free notice.
  if (FCheckControl && FCheckControl != FLinkedImage) FWatch->RemoveFreeNotification(FCheckControl);
  FCheckControl = Value;
  if (Value) FWatch->FreeNotification(Value);
}

// These are two separate tests, not else-if, because one component can be both the control and the
// image.
void TQZLCheckProvider::ControlGone(TComponent* c) {
  if (c == FCheckControl) FCheckControl = nullptr;
  if (c == FLinkedImage) FLinkedImage = nullptr;
}

bool TQZLCheckProvider::HintMustBeStored() const { return FHintText != kHintBase; }

String TQZLCheckProvider::GetHintText() const { return FHintText; }

void TQZLCheckProvider::Assign(const TPersistent* Source) {
  auto* src = dynamic_cast<const TQZLCheckProvider*>(Source);
  if (!src) {
    TCollectionItem::Assign(Source);
    return;
  }
  // Assigning an item to itself changes nothing. BeginUpdate and EndUpdate bracket the copy, and
  // the catch calls EndUpdate before rethrowing so that the update count stays balanced.
  if (src == this) return;
  TCollection* c = Collection();
  if (c) c->BeginUpdate();
  try {
    FPicture->Assign(src->FPicture.get());
    // Going through the setter moves the free notification to the new control instead of leaving a
    // dangling pointer.
    SetCheckControl(src->FCheckControl);
    FHintText = src->FHintText;
    FFocusOnError = src->FFocusOnError;
  } catch (...) {
    if (c) c->EndUpdate();
    throw;
  }
  if (c) c->EndUpdate();
}

void TQZLCheckProvider::InternalCheck() { FCheckStatus = csValid; }

// The mark's picture is cleared on every check. Only CreateLinkedImage, which Execute reaches only
// when some provider failed, assigns a picture again.
void TQZLCheckProvider::ExecuteCheck() {
  InternalCheck();
  if (FLinkedImage) FLinkedImage->Picture()->Assign(nullptr);
  FOnCheck(this);
}

// A provider with no image gets one only when it has failed. An existing image is updated in any
// state and is hidden when the check passed.
void TQZLCheckProvider::CreateLinkedImage(const TPicture* defPicture) {
  if (!FLinkedImage && FCheckStatus != csFailed) return;
  if (!FCheckControl) {
    // Nowhere to place a mark: a new one is not made, an old one is hidden.
    if (FLinkedImage) FLinkedImage->SetVisible(false);
    return;
  }
  if (!FLinkedImage) {
    // The processor owns the image when the item belongs to a TQZLCheckProviders collection.
    // Otherwise the image has no owner, and the destructor frees it.
    auto* providers = dynamic_cast<TQZLCheckProviders*>(Collection());
    FLinkedImage = new TImage(providers ? providers->Processor() : nullptr);
    FWatch->FreeNotification(FLinkedImage);
  }
  // The provider's own picture is used only when it holds a non-empty bitmap; otherwise the
  // processor's default mark is used.
  auto* own = dynamic_cast<const TBitmap*>(FPicture->Graphic());
  FLinkedImage->SetPicture(own && !own->Empty() ? FPicture.get() : defPicture);
  FLinkedImage->SetTransparent(true);
  FLinkedImage->SetAutoSize(true);
  FLinkedImage->SetShowHint(true);
  FLinkedImage->SetParent(FCheckControl->Parent());
  // The mark sits kMarkGap pixels right of the control and is top-aligned; autosize has already
  // set its size. Example: a control with Left 10 and Width 100 gives Left 115.
  FLinkedImage->SetBounds(FCheckControl->Left() + FCheckControl->Width() + kMarkGap, FCheckControl->Top(),
                          FLinkedImage->Width(), FLinkedImage->Height());
  FLinkedImage->SetVisible(FCheckStatus == csFailed);
  // GetHintText is virtual, so numeric providers show their range here.
  FLinkedImage->SetHint(GetHintText());
}

// ---------------------------------------------------------------------------
// Edit box

const TClassInfo& TQZLCheckProviderEdit::StaticClass() {
  using P = TProp<TQZLCheckProviderEdit>;
  using C = TQZLCheckProviderEdit;
  static const TClassInfo info("TQZLCheckProviderEdit", &TQZLCheckProvider::StaticClass(), nullptr,
                               ItemConstructor<C>(),
                               {P::Bool("Required", &C::Required, &C::SetRequired, true)}, {});
  return info;
}

TQZLCheckProviderEdit::TQZLCheckProviderEdit(TCollection* Collection) : TQZLCheckProvider(Collection) {
  SetHintText(kHintEdit);
}

bool TQZLCheckProviderEdit::HintMustBeStored() const { return HintText() != kHintEdit; }

void TQZLCheckProviderEdit::Assign(const TPersistent* Source) {
  TQZLCheckProvider::Assign(Source);
  if (auto* src = dynamic_cast<const TQZLCheckProviderEdit*>(Source)) FRequired = src->FRequired;
}

// A memo is judged by its lines and returns before the edit test; any other TCustomEdit is judged
// by Text. A control of neither kind passes.
void TQZLCheckProviderEdit::InternalCheck() {
  SetCheckStatus(csValid);
  if (!FRequired) return;
  TControl* control = CheckControl();
  if (auto* memo = As<TMemo>(control); memo && memo->Lines()->Text().empty()) {
    SetCheckStatus(csFailed);
    return;
  }
  if (auto* edit = As<TCustomEdit>(control); edit && edit->Text().empty()) SetCheckStatus(csFailed);
}

// ---------------------------------------------------------------------------
// Numeric edit box

const TClassInfo& TQZLCheckProviderNumericEdit::StaticClass() {
  using P = TProp<TQZLCheckProviderNumericEdit>;
  using C = TQZLCheckProviderNumericEdit;
  static const TClassInfo info("TQZLCheckProviderNumericEdit", &TQZLCheckProviderEdit::StaticClass(), nullptr,
                               ItemConstructor<C>(),
                               {P::Float("MinValue", &C::MinValue, &C::SetMinValue, 0.0),
                                P::Float("MaxValue", &C::MaxValue, &C::SetMaxValue, 0.0)},
                               {});
  return info;
}

TQZLCheckProviderNumericEdit::TQZLCheckProviderNumericEdit(TCollection* Collection)
    : TQZLCheckProviderEdit(Collection) {
  SetHintText(kHintNumeric);
}

bool TQZLCheckProviderNumericEdit::HintMustBeStored() const { return HintText() != kHintNumeric; }

// The range is filled in on each call, so the hint follows the current MinValue and MaxValue.
String TQZLCheckProviderNumericEdit::GetHintText() const { return Format(kHintNumeric, {FMinValue, FMaxValue}); }

void TQZLCheckProviderNumericEdit::Assign(const TPersistent* Source) {
  TQZLCheckProviderEdit::Assign(Source);
  if (auto* src = dynamic_cast<const TQZLCheckProviderNumericEdit*>(Source)) {
    FMinValue = src->FMinValue;
    FMaxValue = src->FMaxValue;
  }
}

// The range is inclusive. With both bounds at their default 0.0, "0" passes and "0.5" fails.
// Infinite or NaN parses also fail. Non-edit controls, and edits already failed as required and
// empty, stop early.
void TQZLCheckProviderNumericEdit::InternalCheck() {
  TQZLCheckProviderEdit::InternalCheck();
  auto* edit = As<TCustomEdit>(CheckControl());
  if (!edit || CheckStatus() == csFailed) return;
  const String text = edit->Text();
  // Not required and left empty: nothing to range-check.
  if (text.empty()) return;
  double value = 0;
  try {
    value = StrToFloat(text);
  } catch (const EConvertError&) {
    // Text that is not a number is what this check exists to catch.
    SetCheckStatus(csFailed);
    return;
  }
  if (!std::isfinite(value) || value < FMinValue || value > FMaxValue) SetCheckStatus(csFailed);
}

// ---------------------------------------------------------------------------
// Check box

const TClassInfo& TQZLCheckProviderCheckbox::StaticClass() {
  using P = TProp<TQZLCheckProviderCheckbox>;
  using C = TQZLCheckProviderCheckbox;
  static const TClassInfo info("TQZLCheckProviderCheckbox", &TQZLCheckProvider::StaticClass(), nullptr,
                               ItemConstructor<C>(),
                               {P::Bool("Checked", &C::Checked, &C::SetChecked, true)}, {});
  return info;
}

TQZLCheckProviderCheckbox::TQZLCheckProviderCheckbox(TCollection* Collection) : TQZLCheckProvider(Collection) {
  SetHintText(kHintCheckbox);
}

bool TQZLCheckProviderCheckbox::HintMustBeStored() const { return HintText() != kHintCheckbox; }

void TQZLCheckProviderCheckbox::Assign(const TPersistent* Source) {
  TQZLCheckProvider::Assign(Source);
  if (auto* src = dynamic_cast<const TQZLCheckProviderCheckbox*>(Source)) FChecked = src->FChecked;
}

void TQZLCheckProviderCheckbox::InternalCheck() {
  SetCheckStatus(csValid);
  // The check fails only when Checked is set and the box is unclear; with Checked false, any box
  // state passes.
  if (auto* box = As<TCheckBox>(CheckControl()); box && FChecked && !box->Checked()) SetCheckStatus(csFailed);
}

// ---------------------------------------------------------------------------
// Combo box

const TClassInfo& TQZLCheckProviderCombobox::StaticClass() {
  using P = TProp<TQZLCheckProviderCombobox>;
  using C = TQZLCheckProviderCombobox;
  static const TClassInfo info("TQZLCheckProviderCombobox", &TQZLCheckProvider::StaticClass(), nullptr,
                               ItemConstructor<C>(),
                               {P::Bool("Required", &C::Required, &C::SetRequired, true)}, {});
  return info;
}

TQZLCheckProviderCombobox::TQZLCheckProviderCombobox(TCollection* Collection) : TQZLCheckProvider(Collection) {
  SetHintText(kHintCombobox);
}

bool TQZLCheckProviderCombobox::HintMustBeStored() const { return HintText() != kHintCombobox; }

void TQZLCheckProviderCombobox::Assign(const TPersistent* Source) {
  TQZLCheckProvider::Assign(Source);
  if (auto* src = dynamic_cast<const TQZLCheckProviderCombobox*>(Source)) FRequired = src->FRequired;
}

void TQZLCheckProviderCombobox::InternalCheck() {
  SetCheckStatus(csValid);
  // An empty combo fails only when Required is set; any non-empty text passes.
  if (auto* combo = As<TComboBox>(CheckControl()); combo && FRequired && combo->Text().empty())
    SetCheckStatus(csFailed);
}

// ---------------------------------------------------------------------------
// Collection

VOZEZ_IMPLEMENT_CLASS(TQZLCheckProviders, TCollection)

TQZLCheckProviders::TQZLCheckProviders(TComponent* AProcessor)
    : TCollection(&TQZLCheckProvider::StaticClass(), AProcessor), FProcessor(AProcessor) {}

// The static cast holds because the constructor gives the collection TQZLCheckProvider as its item
// class.
TQZLCheckProvider* TQZLCheckProviders::Add() { return static_cast<TQZLCheckProvider*>(TCollection::Add()); }

TQZLCheckProvider* TQZLCheckProviders::GetCheckProvider(int Index) const {
  return static_cast<TQZLCheckProvider*>(TCollection::Items(Index));
}

// Setting an item copies values into the existing item through Assign; it does not replace the
// item.
void TQZLCheckProviders::SetCheckProvider(int Index, const TQZLCheckProvider* Value) {
  GetCheckProvider(Index)->Assign(Value);
}

// ---------------------------------------------------------------------------
// Processor

const TClassInfo& TQZLCheckProcessor::StaticClass() {
  using P = TProp<TQZLCheckProcessor>;
  using C = TQZLCheckProcessor;
  // DefaultPicture is streamed only when it differs from the built-in mark.
  static const TClassInfo info(
      "TQZLCheckProcessor", &TComponent::StaticClass(), Constructor<C>(), nullptr,
      {P::Object("DefaultPicture", &C::DefaultPicture, &C::SetDefaultPicture).WithStored([](const TObject& o) {
         return !static_cast<const C&>(o).IsDefaultPictureDefault();
       }),
       P::Bool("BeepOnError", &C::BeepOnError, &C::SetBeepOnError, true),
       P::Object("CheckProviders", &C::GetCheckProviders, &C::SetCheckProviders)},
      {});
  return info;
}

// The constructor and IsDefaultPictureDefault both load the mark through this function, so the
// comparison sees identical data. The magenta background becomes transparent.
void LoadDefaultFailureMark(TPicture& picture) {
  TBitmap* bitmap = picture.Bitmap();
  bitmap->LoadFromResourceName(0, "QZL_FAILED");
  bitmap->SetTransparentColor(kMarkBackground);
  bitmap->SetTransparent(true);
}

TQZLCheckProcessor::TQZLCheckProcessor(TComponent* AOwner)
    : TComponent(AOwner), FDefaultPicture(std::make_unique<TPicture>()) {
  LoadDefaultFailureMark(*FDefaultPicture);
  FCheckProviders = std::make_unique<TQZLCheckProviders>(this);
}

// The providers are destroyed before the picture that HighlightFailed passed to them as
// defPicture.
TQZLCheckProcessor::~TQZLCheckProcessor() {
  FCheckProviders.reset();
  FDefaultPicture.reset();
}

// Each call loads a fresh copy of the resource, so each store decision pays for one bitmap load.
bool TQZLCheckProcessor::IsDefaultPictureDefault() const {
  TPicture def;
  LoadDefaultFailureMark(def);
  return FDefaultPicture->Data() == def.Data();
}

void TQZLCheckProcessor::CheckAllProviders() {
  for (int i = 0; i < FCheckProviders->Count(); ++i) FCheckProviders->Items(i)->ExecuteCheck();
}

int TQZLCheckProcessor::FailedCount() const {
  int n = 0;
  for (int i = 0; i < FCheckProviders->Count(); ++i)
    if (FCheckProviders->Items(i)->CheckStatus() == csFailed) ++n;
  return n;
}

// Every provider is visited, so passing ones hide old marks. Only the first failed provider with
// FocusOnError and a focusable TWinControl takes focus, and the beep sounds at most once.
void TQZLCheckProcessor::HighlightFailed() {
  bool focused = false;
  bool beeped = false;
  for (int i = 0; i < FCheckProviders->Count(); ++i) {
    TQZLCheckProvider* p = FCheckProviders->Items(i);
    p->CreateLinkedImage(FDefaultPicture.get());
    if (p->CheckStatus() != csFailed) continue;
    if (p->FocusOnError() && !focused) {
      if (auto* w = As<TWinControl>(p->CheckControl()); w && w->CanFocus()) {
        w->SetFocus();
        focused = true;
      }
    }
    if (FBeepOnError && !beeped) {
      beeped = true;
      MessageBeep(MB_ICONHAND);
    }
  }
}

// Example: three providers with one failed give n = 1, highlighting runs, and the result is false.
// When all pass, HighlightFailed is skipped entirely.
bool TQZLCheckProcessor::Execute() {
  CheckAllProviders();
  const int n = FailedCount();
  if (n >= 1) HighlightFailed();
  return n == 0;
}

// ---------------------------------------------------------------------------

// Form files name these classes; they are known from start-up. The library's
// users are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_QZLChecks() {
  // The static local makes repeated calls register the classes only once; the comma operator
  // yields true whatever RegisterClasses returns.
  static const bool registered = (RegisterClasses({&TQZLCheckProcessor::StaticClass(),
                                                   &TQZLCheckProvider::StaticClass(),
                                                   &TQZLCheckProviderEdit::StaticClass(),
                                                   &TQZLCheckProviderNumericEdit::StaticClass(),
                                                   &TQZLCheckProviderCheckbox::StaticClass(),
                                                   &TQZLCheckProviderCombobox::StaticClass()}),
                                  true);
  return registered;
}
namespace {
// This namespace-scope call runs the registration during this unit's static initialization.
[[maybe_unused]] const bool registered = vozez_unit_QZLChecks();
}  // namespace

}  // namespace vozez
