/*
 * Builds the exception log's error dialog from an embedded form resource and hands its two action
 * buttons over to the dialog's events. The constructor reads the layout first, then binds each
 * named control to its field, so every field is set once construction returns. StaticClass
 * publishes the two click handlers by name so that the layout's events can be connected to them
 * while the resource is read.
 */
#include "exceptionlog/LogDlg.h"

#include "host/Streaming.h"

namespace vozez {

const char* const kErrorDialogResource = "TFRMQZLOGERRORDIALOG";

// The method list is what lets event properties in the resource name btnGoWEBClick and
// btnEmailClick.
const TClassInfo& TfrmVOZezErrorDialog::StaticClass() {
  using P = TProp<TfrmVOZezErrorDialog>;
  static const TClassInfo info(
      "TfrmVOZezErrorDialog", &TForm::StaticClass(), Constructor<TfrmVOZezErrorDialog>(), nullptr, {},
      {P::Method<TNotifyEvent, &TfrmVOZezErrorDialog::btnGoWEBClick>("btnGoWEBClick"),
       P::Method<TNotifyEvent, &TfrmVOZezErrorDialog::btnEmailClick>("btnEmailClick")});
  return info;
}

namespace {

// Finds control `name` of class T that the layout must provide.
template <class T>
void Bind(TfrmVOZezErrorDialog& form, const char* name, T*& field) {
  // A component with the right name but another class counts as missing too, because dynamic_cast
  // yields null for it.
  field = dynamic_cast<T*>(form.FindComponent(name));
  if (!field)
    throw EResNotFound(String("Resource ") + kErrorDialogResource + " has no " + T::StaticClass().ClassName() + " " +
                       name);
}

}  // namespace

TfrmVOZezErrorDialog::TfrmVOZezErrorDialog(TComponent* AOwner) : TForm(AOwner) {
  RegisterStdControls();
  // Binding must follow this read: FindComponent only finds components that the resource has
  // created.
  ReadComponentResource(kErrorDialogResource, this);
  Bind(*this, "btnClose", btnClose);
  Bind(*this, "btnEmail", btnEmail);
  Bind(*this, "cbAttachScreenshot", cbAttachScreenshot);
  Bind(*this, "btnGoWEB", btnGoWEB);
  Bind(*this, "pnlHeader", pnlHeader);
  Bind(*this, "imgError", imgError);
  Bind(*this, "lblHeader", lblHeader);
  Bind(*this, "gbExceptionReason", gbExceptionReason);
  Bind(*this, "lblErrorText", lblErrorText);
  Bind(*this, "lblProductSite", lblProductSite);
}

void TfrmVOZezErrorDialog::btnGoWEBClick(TObject* Sender) {
  try {
    OnActivateWeb(Sender);
  } catch (...) {
    // However the click arrived (the message loop or a direct call), the
    // failure is shown the ordinary way and the dialog stays open.
    Application()->HandleException(Sender);
  }
}

void TfrmVOZezErrorDialog::btnEmailClick(TObject* Sender) {
  // A ticked but hidden box still gives false, so a screenshot is asked for only when the user
  // could see the choice.
  const bool include = cbAttachScreenshot->Visible() && cbAttachScreenshot->Checked();
  try {
    OnActivateEMail(Sender, include);
  } catch (...) {
    // The failure is reported and the click returns normally.
    Application()->HandleException(Sender);
  }
}

}  // namespace vozez
