// The error dialog of the exception log: tells the user that a crash was
// detected, shows the exception's message (and on request its source
// position) and offers to mail the log to support, with or without a
// screenshot, or to open the support web page.
//
// The dialog knows nothing about logging: its two action buttons only call
// OnActivateEMail and OnActivateWeb. Main thread only.
#pragma once

#include "host/ExtCtrls.h"
#include "host/Forms.h"
#include "host/StdCtrls.h"

namespace vozez {

/// The e-mail action: IncludeScreenshot is true when the screenshot check box
/// is visible and ticked.
using TQZOnActivateMail = TEvent<void(TObject* Sender, bool IncludeScreenshot)>;

/// The name of the embedded form resource that holds the dialog's layout.
extern const char* const kErrorDialogResource;

class TfrmVOZezErrorDialog : public TForm {
  VOZEZ_CLASS(TfrmVOZezErrorDialog, TForm)
 public:
  /// Creates the dialog owned by `AOwner` with the layout read from the form
  /// resource kErrorDialogResource (EResNotFound when it is not embedded).
  /// Every control below is then set and owned by the dialog.
  explicit TfrmVOZezErrorDialog(TComponent* AOwner);

  // The controls, in declaration order.
  TButton* btnClose = nullptr;
  TButton* btnEmail = nullptr;
  TCheckBox* cbAttachScreenshot = nullptr;
  TButton* btnGoWEB = nullptr;
  TPanel* pnlHeader = nullptr;
  TImage* imgError = nullptr;
  TLabel* lblHeader = nullptr;
  TGroupBox* gbExceptionReason = nullptr;
  /// The exception message: a read-only memo, despite its name.
  TMemo* lblErrorText = nullptr;
  TLabel* lblProductSite = nullptr;

  /// Called by btnGoWEBClick with the clicked control.
  TNotifyEvent OnActivateWeb;
  /// Called by btnEmailClick.
  TQZOnActivateMail OnActivateEMail;

  /// The support button's and link's click: OnActivateWeb(Sender) when set.
  /// The dialog stays open. An exception raised by the action takes the
  /// application's road for unhandled exceptions, and the dialog stays open.
  void btnGoWEBClick(TObject* Sender);
  /// The e-mail button's click: OnActivateEMail(Sender, check box visible
  /// and ticked) when set. The dialog stays open, also when the action raises
  /// (as for btnGoWEBClick).
  void btnEmailClick(TObject* Sender);
};

}  // namespace vozez
