// Message dialogs and beeps, shown through the UI backend.
#pragma once

#include <cstdint>

#include "host/UITypes.h"

namespace vozez {

/// The modal result a button gives.
TModalResult ModalResultOf(TMsgDlgBtn button);
/// "Warning", "Error", "Information", "Confirmation" or "" (the dialog
/// caption for a type).
String MsgDlgTypeCaption(TMsgDlgType type);

/// Shows a message dialog with the application's title as caption (or the
/// type's caption) and returns the modal result of the button chosen.
/// Main thread only.
int MessageDlg(const String& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
/// A message dialog with an OK button and no icon.
void ShowMessage(const String& msg);

/// Plays the sound of a message box type (MB_ICONHAND ...) through the UI
/// backend. Main thread only. Returns true.
bool MessageBeep(std::uint32_t type);

/// A message box: `flags` combines one MB_OK.. button set and one MB_ICON..
/// type. Returns the id of the button chosen (IDOK = 1, IDCANCEL = 2, ...).
int MessageBox(const String& text, const String& caption, std::uint32_t flags);

}  // namespace vozez
