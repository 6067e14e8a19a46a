// The exception log's display through the error dialog, and the dialog's two
// actions.
#include <memory>

#include "exceptionlog/LogDlg.h"
#include "exceptionlog/LogError.h"
#include "host/ui/Backend.h"

namespace vozez {

namespace {

const char* const kHeaderText =
    "A crash has been detected\r\n\r\nTo help the development process, this program will try and gather the "
    "information about the crash, andthe state of your machine at the time of the crash. This data can then be "
    "sent to product support or saved to a file.";

}  // namespace

// The dialog is owned by the unique_ptr, so it is freed when this method returns or when anything
// below raises, including ShowModal.
void TQZExceptionLog::ShowErrorDialog(Exception& E) {
  // Freed on every way out, also when showing it raised.
  std::unique_ptr<TfrmVOZezErrorDialog> dialog = std::make_unique<TfrmVOZezErrorDialog>(this);
  // The window takes the system's stop-sign icon, and the error image copies that same icon.
  dialog->Icon()->SetHandle(LoadIconW(0, IDI_HAND));
  dialog->imgError->Picture()->Assign(dialog->Icon());

  dialog->SetCaption("Error");
  dialog->btnClose->SetCaption("&Close");
  dialog->lblHeader->SetCaption(kHeaderText);
  dialog->gbExceptionReason->SetCaption(" Exception Reason ");

  // The send options are read once here and reused by the e-mail, screenshot and web checks below.
  const TQZLDialogOptions sendOptions = SendTo()->Options();
  // The support link label is filled only when laShowSupportLink is set and a web address is
  // configured; otherwise it keeps its design-time text.
  if (FOptions.Contains(laShowSupportLink) && !SendTo()->WWW().empty()) {
    dialog->lblProductSite->SetCaption(SendTo()->WWW());
    dialog->lblProductSite->SetHint("Support homepage");
  }

  dialog->OnActivateWeb = TNotifyEvent::Bind<&TQZExceptionLog::ActiveWeb>(this);
  dialog->OnActivateEMail = TQZOnActivateMail::Bind<&TQZExceptionLog::ActivateMail>(this);

  // With laShowSendEMail set, the e-mail button appears only if the send options include doEmail.
  if (FOptions.Contains(laShowSendEMail)) {
    dialog->btnEmail->SetCaption("Email to author");
    dialog->btnEmail->SetVisible(sendOptions.Contains(doEmail));
    if (sendOptions.Contains(doScreenshot)) {
      dialog->cbAttachScreenshot->SetCaption("to attach screenshot");
      dialog->cbAttachScreenshot->SetVisible(true);
      // The client area grows by the checkbox height plus 5 pixels, so the shown checkbox fits
      // below the other controls.
      dialog->SetClientHeight(dialog->ClientHeight() + dialog->cbAttachScreenshot->Height() + 5);
    }
  }

  if (sendOptions.Contains(doWeb) && FOptions.Contains(laShowSupportLink)) {
    dialog->btnGoWEB->SetCaption("Support homepage");
    dialog->btnGoWEB->SetVisible(true);
    // Without the e-mail option the web button moves to the e-mail button's left edge and takes
    // its slot.
    if (!FOptions.Contains(laShowSendEMail)) dialog->btnGoWEB->SetLeft(dialog->btnEmail->Left());
  }

  String text = E.Message();
  // The formatted source starts with "\r\n", so the unit, procedure and line appear below the
  // message; it is empty when no lookup was analysed.
  if (FOptions.Contains(laShowSourceLine)) text += GetFormattedSource();
  dialog->lblErrorText->Lines()->SetText(text);

  dialog->ShowModal();
}

void TQZExceptionLog::ActivateMail(TObject*, bool IncludeScreenshot) {
  // The destructor restores the earlier AttachScreenShot value when the method exits, whether
  // SendLogByMail returns normally or raises.
  struct Restore {
    TQZLSendTo& to;
    bool saved;
    ~Restore() { to.SetAttachScreenShot(saved); }
  } restore{*SendTo(), SendTo()->AttachScreenShot()};
  SendTo()->SetAttachScreenShot(IncludeScreenshot);
  SendLogByMail();
}

void TQZExceptionLog::ActiveWeb(TObject*) { SendLogByWWW(); }

}  // namespace vozez
