// The application object, a modal form driven by a script, and what the
// headless UI backend recorded.
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "Demo.h"
#include "host/Dialogs.h"
#include "host/ExtCtrls.h"
#include "host/Forms.h"
#include "host/StdCtrls.h"
#include "host/ui/Headless.h"

namespace {

using namespace vozez;

// A small order form: name, gift wrap, OK / Cancel.
class TOrderForm : public TForm {
 public:
  // Builds the dialog in code. The scripted ShowModal below reads back the caption, position and
  // size that are set here.
  explicit TOrderForm(TComponent* owner) : TForm(owner) {
    SetName("frmOrder");
    SetCaption("Order");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(300);
    SetClientHeight(120);
    auto* header = Make<TPanel>("pnlHeader", this);
    header->SetAlign(alTop);
    header->SetHeight(30);
    header->SetCaption("Who gets the parcel?");
    edName = Make<TEdit>("edName", this);
    edName->SetBounds(8, 40, 200, 21);
    cbWrap = Make<TCheckBox>("cbWrap", this);
    cbWrap->SetBounds(8, 66, 200, 17);
    cbWrap->SetCaption("Gift wrap");
    auto* ok = Make<TButton>("btnOk", this);
    ok->SetBounds(136, 90, 75, 25);
    ok->SetCaption("OK");
    // As the default button, OK is what VK_RETURN presses when no button has the focus. Its mrOk
    // ends ShowModal with 1.
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    auto* cancel = Make<TButton>("btnCancel", this);
    cancel->SetBounds(217, 90, 75, 25);
    cancel->SetCaption("Cancel");
    // As the cancel button, this is what VK_ESCAPE presses, ending ShowModal with mrCancel.
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
  }
  TEdit* edName;
  TCheckBox* cbWrap;

 private:
  // Each control is created with the form as its owner, so the form frees it. The parent decides
  // where the control is shown.
  template <class T>
  T* Make(const char* name, TWinControl* parent) {
    auto* c = new T(this);
    c->SetName(name);
    c->SetParent(parent);
    return c;
  }
};

// A component with no owner that holds the handlers for the screen events and the window hook. It
// lives on the stack of the demo section.
class Watcher : public TComponent {
 public:
  Watcher() : TComponent(nullptr) {}
  void FormChanged(TObject*) {
    auto* f = Screen()->ActiveForm();
    std::cout << "  Screen.OnActiveFormChange: " << (f ? f->Name() : String("(none)")) << '\n';
  }
  void ControlChanged(TObject*) {
    auto* c = Screen()->ActiveControl();
    std::cout << "  Screen.OnActiveControlChange: " << (c ? c->Name() : String("(none)")) << '\n';
  }
  bool Hook(TMessage& m) {
    if (m.Msg == WM_ENDSESSION) std::cout << "  window hook: WM_ENDSESSION, WParam " << m.WParam << '\n';
    // Returning false leaves WM_ENDSESSION to the application's own processing, which ends the Run
    // loop.
    return false;
  }
};

const char* KindName(ui::Recorded::Kind k) {
  switch (k) {
    case ui::Recorded::Kind::MessageDialog: return "message dialog";
    case ui::Recorded::Kind::Exception: return "exception message";
    case ui::Recorded::Kind::Beep: return "beep";
    case ui::Recorded::Kind::ModalForm: return "modal form";
    case ui::Recorded::Kind::Hint: return "hint";
  }
  return "?";
}

}  // namespace

VOZEZ_DEMO_SECTION(50, "Application, screen and a scripted modal form") {
  ui::HeadlessBackend& ui = ui::InstallHeadless();
  // With echo off, nothing is printed as it happens; the records are printed at the end of the
  // section.
  ui.SetEcho(false);  // the recorded list is printed below
  Watcher watcher;
  Screen()->SetOnActiveFormChange(TNotifyEvent::Bind<&Watcher::FormChanged>(&watcher));
  Screen()->SetOnActiveControlChange(TNotifyEvent::Bind<&Watcher::ControlChanged>(&watcher));

  std::cout << "Application \"" << Application()->Title() << "\", screen " << Screen()->Width() << " x "
            << Screen()->Height() << "\n\nShowModal with a script that types a name, ticks the box, "
            << "focuses the check box and presses Enter:\n";
  TOrderForm form(nullptr);
  // The script runs inside ShowModal, in place of user input.
  ui.SetModalScript([](TCustomForm& f) {
    auto& order = static_cast<TOrderForm&>(f);
    std::cout << "  script sees form \"" << f.Caption() << "\" at " << f.Left() << "," << f.Top() << " size "
              << f.Width() << "x" << f.Height() << '\n';
    order.edName->SetText("Ada Lovelace");
    // The check box takes the focus, so no button is focused and Enter reaches the default button.
    order.cbWrap->SetFocus();
    order.cbWrap->Click();
    f.PressKey(VK_RETURN);  // no button focused: the default button
  });
  const TModalResult result = form.ShowModal();
  std::cout << "ShowModal returned " << result << " (mrOk = 1); name \"" << form.edName->Text() << "\", gift wrap "
            << (form.cbWrap->Checked() ? "yes" : "no") << "\n\nThe same form, closed with Esc:\n";
  // The same form is shown modally a second time, now closed through its cancel button.
  ui.SetModalScript([](TCustomForm& f) { f.PressKey(VK_ESCAPE); });
  const TModalResult second = form.ShowModal();
  std::cout << "ShowModal returned " << second << " (mrCancel = 2)\n";
  // Clearing the script, and at the next lines the screen handlers, before the watcher leaves
  // scope keeps any later call away from the destroyed object.
  ui.SetModalScript(nullptr);
  Screen()->SetOnActiveFormChange(nullptr);
  Screen()->SetOnActiveControlChange(nullptr);

  std::cout << "\nA message dialog, an exception routed by HandleException, and a beep:\n";
  MessageDlg("Send the order now?", mtConfirmation, {mbYes, mbNo}, 0);
  try {
    throw EConvertError("'12x' is not a valid integer value");
  } catch (...) {
    // The exception is routed to the application's standard display, which the backend records as
    // an Exception entry.
    Application()->HandleException(Application());
  }
  MessageBeep(MB_ICONHAND);

  std::cout << "\nSIGTERM delivered to the process; the loop posts WM_ENDSESSION:\n";
  // The hook is installed before Run, so the WM_ENDSESSION posted after SIGTERM reaches
  // Watcher::Hook.
  Application()->HookMainWindow(TWindowHook::Bind<&Watcher::Hook>(&watcher));
  Application()->Initialize();
  ::raise(SIGTERM);
  Application()->Run();  // the application's own processing ends the loop
  // The hook is removed with an equal Bind value, the same one that was installed.
  Application()->UnhookMainWindow(TWindowHook::Bind<&Watcher::Hook>(&watcher));
  // The terminated flag is reset so that later sections can run the loop again.
  Application()->ResetTerminated();
  std::cout << "  Run returned: the session end terminated the loop\n";

  std::cout << "\nRecorded by the headless backend:\n";
  for (const auto& r : ui.Records()) {
    std::cout << "  " << KindName(r.kind);
    // Beep records carry only a type; every other kind prints its caption, text and result.
    if (r.kind == ui::Recorded::Kind::Beep)
      std::cout << " type " << r.beepType;
    else
      std::cout << " [" << r.caption << "] \"" << r.text << "\" -> " << r.result;
    if (!r.exceptionClass.empty()) std::cout << " (" << r.exceptionClass << ")";
    std::cout << '\n';
  }
  ui.SetEcho(true);
}
