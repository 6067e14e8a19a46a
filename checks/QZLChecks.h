// Form input checks: check providers, each binding one input control of a
// form to one rule, and the check processor that runs them all at once and
// marks the failed controls.
//
// A provider keeps the verdict of its last check (CheckStatus) and, once it
// has failed, a failure-mark image placed 5 pixels to the right of its
// control, owned by the processor and freed by the provider.
//
// Lifetimes: a provider watches its CheckControl and its failure-mark image;
// when either is freed elsewhere (the control with its form, the image by
// its parent's owner) the provider forgets it, so a later check or highlight
// never touches a freed object.
//
// Main thread only (the thread that owns the form's controls); no locking.
#pragma once

#include <cstdint>
#include <memory>

#include "host/Classes.h"
#include "host/Controls.h"
#include "host/ExtCtrls.h"
#include "host/Graphics.h"

namespace vozez {

/// The verdict of a provider's last check.
enum TQZLCheckStatus : std::uint8_t { csUnknown, csValid, csFailed };

class TQZLCheckProviders;
class TQZLCheckWatch;

/// The base provider: its own rule always passes, so it serves for checks
/// written entirely in OnCheck. The kinds below bind a class of control.
class TQZLCheckProvider : public TCollectionItem {
  VOZEZ_CLASS(TQZLCheckProvider, TCollectionItem)
 public:
  /// Appends the new provider to `Collection` (may be null).
  explicit TQZLCheckProvider(TCollection* Collection);
  /// Frees the failure-mark image, then the picture.
  ~TQZLCheckProvider() override;

  /// The provider's own failure mark (owned; SetPicture copies).
  TPicture* Picture() const { return FPicture.get(); }
  void SetPicture(const TPicture* Value) { FPicture->Assign(Value); }
  /// The checked control: a plain reference, cleared when the control is
  /// freed.
  TControl* GetCheckControl() const { return FCheckControl; }
  TControl* CheckControl() const { return FCheckControl; }
  void SetCheckControl(TControl* Value);
  const String& HintText() const { return FHintText; }
  void SetHintText(const String& Value) { FHintText = Value; }
  bool FocusOnError() const { return FFocusOnError; }
  void SetFocusOnError(bool Value) { FFocusOnError = Value; }
  TNotifyEvent OnCheck() const { return FOnCheck; }
  void SetOnCheck(TNotifyEvent Value) { FOnCheck = Value; }
  TQZLCheckStatus CheckStatus() const { return FCheckStatus; }
  void SetCheckStatus(TQZLCheckStatus Value) { FCheckStatus = Value; }
  /// The failure-mark image: null until the provider first failed and was
  /// highlighted, and again once the image was freed elsewhere.
  TImage* LinkedImage() const { return FLinkedImage; }

  /// True when HintText differs from the kind's default hint (exact
  /// comparison): only then is it stored in a form file.
  virtual bool HintMustBeStored() const;
  /// The hint shown on the failure mark.
  virtual String GetHintText() const;

  /// Copies picture, control, hint text and focus setting from any kind of
  /// provider (each kind then its own settings from a source of its kind),
  /// inside BeginUpdate/EndUpdate of the collection. Other sources raise
  /// EConvertError.
  void Assign(const TPersistent* Source) override;

  /// Runs the rule, clears the picture of an existing failure mark, then
  /// calls OnCheck, whose CheckStatus is the verdict.
  void ExecuteCheck();
  /// Creates (for a failed provider with a control), refreshes, places and
  /// shows or hides the failure mark; `defPicture` (may be null) is used
  /// when the provider's own picture holds no bitmap.
  void CreateLinkedImage(const TPicture* defPicture);

 protected:
  /// The kind's rule: sets CheckStatus to csValid, then maybe csFailed.
  virtual void InternalCheck();

 private:
  friend class TQZLCheckWatch;
  void ControlGone(TComponent* c);

  std::unique_ptr<TPicture> FPicture;
  TControl* FCheckControl = nullptr;
  String FHintText;
  bool FFocusOnError = true;
  TQZLCheckStatus FCheckStatus = csUnknown;
  TNotifyEvent FOnCheck;
  TImage* FLinkedImage = nullptr;
  std::unique_ptr<TQZLCheckWatch> FWatch;
};

/// An edit box (TCustomEdit, memos included) whose text is required.
class TQZLCheckProviderEdit : public TQZLCheckProvider {
  VOZEZ_CLASS(TQZLCheckProviderEdit, TQZLCheckProvider)
 public:
  explicit TQZLCheckProviderEdit(TCollection* Collection);
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool HintMustBeStored() const override;
  void Assign(const TPersistent* Source) override;

 protected:
  void InternalCheck() override;

 private:
  bool FRequired = true;
};

/// An edit box that must hold a number between MinValue and MaxValue
/// (inclusive). A text that is not a finite number fails; an empty text
/// passes when not Required.
class TQZLCheckProviderNumericEdit : public TQZLCheckProviderEdit {
  VOZEZ_CLASS(TQZLCheckProviderNumericEdit, TQZLCheckProviderEdit)
 public:
  explicit TQZLCheckProviderNumericEdit(TCollection* Collection);
  double MinValue() const { return FMinValue; }
  void SetMinValue(double Value) { FMinValue = Value; }
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double Value) { FMaxValue = Value; }
  bool HintMustBeStored() const override;
  /// The fixed template with both bounds ("%f": two decimals, the user's
  /// decimal separator); HintText is not used.
  String GetHintText() const override;
  void Assign(const TPersistent* Source) override;

 protected:
  void InternalCheck() override;

 private:
  double FMinValue = 0;
  double FMaxValue = 0;
};

/// A check box that must be checked (when Checked is true).
class TQZLCheckProviderCheckbox : public TQZLCheckProvider {
  VOZEZ_CLASS(TQZLCheckProviderCheckbox, TQZLCheckProvider)
 public:
  explicit TQZLCheckProviderCheckbox(TCollection* Collection);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value) { FChecked = Value; }
  bool HintMustBeStored() const override;
  void Assign(const TPersistent* Source) override;

 protected:
  void InternalCheck() override;

 private:
  bool FChecked = true;
};

/// A combo box whose text is required.
class TQZLCheckProviderCombobox : public TQZLCheckProvider {
  VOZEZ_CLASS(TQZLCheckProviderCombobox, TQZLCheckProvider)
 public:
  explicit TQZLCheckProviderCombobox(TCollection* Collection);
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool HintMustBeStored() const override;
  void Assign(const TPersistent* Source) override;

 protected:
  void InternalCheck() override;

 private:
  bool FRequired = true;
};

/// The class-reference type of the providers.
using TQZLCheckProviderClass = TClass;

/// The providers of one processor; the item class is the base provider.
class TQZLCheckProviders : public TCollection {
  VOZEZ_CLASS(TQZLCheckProviders, TCollection)
 public:
  /// `AProcessor` owns the failure-mark images (may be null); not owned.
  explicit TQZLCheckProviders(TComponent* AProcessor);
  TComponent* Processor() const { return FProcessor; }
  /// Appends a new base provider.
  TQZLCheckProvider* Add();
  TQZLCheckProvider* Items(int Index) const { return GetCheckProvider(Index); }
  /// Copies `Value` into the existing item at `Index` (Assign).
  void SetItems(int Index, const TQZLCheckProvider* Value) { SetCheckProvider(Index, Value); }
  TQZLCheckProvider* operator[](int Index) const { return GetCheckProvider(Index); }

 private:
  TQZLCheckProvider* GetCheckProvider(int Index) const;
  void SetCheckProvider(int Index, const TQZLCheckProvider* Value);
  TComponent* FProcessor;
};

/// Validates a form's input in one call: runs every provider, counts the
/// failures, marks the failed controls, focuses the first failed control
/// that can take the focus and beeps once.
class TQZLCheckProcessor : public TComponent {
  VOZEZ_CLASS(TQZLCheckProcessor, TComponent)
 public:
  /// Loads the default failure mark from the embedded "QZL_FAILED" bitmap
  /// (EResNotFound without it), drawn transparent on magenta.
  explicit TQZLCheckProcessor(TComponent* AOwner);
  /// Frees the providers (and their marks) first, then the default picture.
  ~TQZLCheckProcessor() override;

  TPicture* DefaultPicture() const { return FDefaultPicture.get(); }
  void SetDefaultPicture(const TPicture* Value) { FDefaultPicture->Assign(Value); }
  bool BeepOnError() const { return FBeepOnError; }
  void SetBeepOnError(bool Value) { FBeepOnError = Value; }
  TQZLCheckProviders* GetCheckProviders() const { return FCheckProviders.get(); }
  TQZLCheckProviders* CheckProviders() const { return FCheckProviders.get(); }
  /// Copies the items of `Value` into the owned collection.
  void SetCheckProviders(const TQZLCheckProviders* Value) { FCheckProviders->Assign(Value); }

  /// ExecuteCheck on every provider, first to last.
  void CheckAllProviders();
  /// Providers whose CheckStatus is csFailed now (runs no check).
  int FailedCount() const;
  /// Shows the current verdicts: marks, focus, one beep (runs no check).
  void HighlightFailed();
  /// Checks all, highlights when something failed; true when nothing did.
  bool Execute();

  /// True when DefaultPicture holds exactly the embedded default mark.
  bool IsDefaultPictureDefault() const;

 private:
  std::unique_ptr<TPicture> FDefaultPicture;
  std::unique_ptr<TQZLCheckProviders> FCheckProviders;
  bool FBeepOnError = true;
};

/// Loads the default failure mark "QZL_FAILED" into `picture`, transparent
/// on magenta ($FF00FF).
void LoadDefaultFailureMark(TPicture& picture);

}  // namespace vozez
