/*
 * Maps message-dialog buttons and types to modal results and captions, and routes dialogs and
 * beeps to the current UI backend and message boxes to the application object. MessageDlg takes
 * its caption from the dialog type and falls back to the application's title, while ShowMessage
 * always uses that title.
 */
#include "host/Dialogs.h"

#include "host/Forms.h"
#include "host/ui/Backend.h"

namespace vozez {

TModalResult ModalResultOf(TMsgDlgBtn button) {
  switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    // mbHelp has no modal result of its own and falls through to mrNone, as does any value the
    // switch does not list.
    case mbHelp: break;
  }
  return mrNone;
}

String MsgDlgTypeCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    case mtCustom: break;
  }
  return {};
}

int MessageDlg(const String& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
  String caption = MsgDlgTypeCaption(type);
  // mtCustom yields an empty caption, so it is replaced by the application's title.
  if (caption.empty()) caption = Application()->Title();
  return ui::Current().MessageDialog(caption, msg, type, buttons, helpContext);
}

void ShowMessage(const String& msg) {
  ui::Current().MessageDialog(Application()->Title(), msg, mtCustom, {mbOK}, 0);
}

bool MessageBeep(std::uint32_t type) {
  ui::Current().Beep(type);
  return true;
}

int MessageBox(const String& text, const String& caption, std::uint32_t flags) {
  return Application()->MessageBox(text, caption, flags);
}

}  // namespace vozez
