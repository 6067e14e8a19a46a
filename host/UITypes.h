// The types that the UI and its backend share with the forms and dialogs:
// message dialog types and buttons, modal results and the message box
// flags. Plain values; no state.
#pragma once

#include <cstdint>

#include "host/System.h"

namespace vozez {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

/// Modal results (also the button ids of a message box: IDOK = mrOk ...).
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;

// MessageBeep / MessageBox types.
constexpr std::uint32_t MB_OK = 0x00000000;
constexpr std::uint32_t MB_OKCANCEL = 0x00000001;
constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
constexpr std::uint32_t MB_YESNOCANCEL = 0x00000003;
constexpr std::uint32_t MB_YESNO = 0x00000004;
constexpr std::uint32_t MB_RETRYCANCEL = 0x00000005;
constexpr std::uint32_t MB_ICONHAND = 0x00000010;
constexpr std::uint32_t MB_ICONERROR = MB_ICONHAND;
constexpr std::uint32_t MB_ICONSTOP = MB_ICONHAND;
constexpr std::uint32_t MB_ICONQUESTION = 0x00000020;
constexpr std::uint32_t MB_ICONEXCLAMATION = 0x00000030;
constexpr std::uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr std::uint32_t MB_ICONASTERISK = 0x00000040;
constexpr std::uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr std::uint32_t MB_SIMPLEBEEP = 0xFFFFFFFF;

}  // namespace vozez
