/*
 * Implements the headless backend. Each call that would show something appends a Recorded entry
 * instead, and dialogs and exception messages are also echoed to standard error unless echo is
 * off. Modal forms are acted on by the modal script and then closed. The file also holds the
 * process-wide current backend: Current() creates a headless one on first use, and SetCurrent()
 * replaces it.
 */
#include "host/ui/Headless.h"

#include <cstdio>
#include <iostream>

#include "host/Dialogs.h"
#include "host/Forms.h"

namespace vozez::ui {

namespace {
// The slot is allocated once and never deleted, so the backend is not destroyed during static
// destruction and Current() stays usable from other statics' destructors.
std::unique_ptr<Backend>& Slot() {
  static auto* slot = new std::unique_ptr<Backend>();
  return *slot;
}

// One echoed line on standard error. Standard output (both the C stream and
// std::cout) is flushed first, so when both streams go to one place the line
// comes after everything the program wrote before it, not inside a line.
void Echo(const String& caption, const String& text) {
  std::cout.flush();
  std::fflush(stdout);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
}
}  // namespace

Backend& Current() {
  auto& slot = Slot();
  // The slot is also refilled here after SetCurrent(nullptr) has emptied it.
  if (!slot) slot = std::make_unique<HeadlessBackend>();
  return *slot;
}

// Assigning destroys the previous backend, so pointers obtained earlier from Headless() or
// InstallHeadless() dangle afterwards.
void SetCurrent(std::unique_ptr<Backend> backend) { Slot() = std::move(backend); }

HeadlessBackend* Headless() { return dynamic_cast<HeadlessBackend*>(&Current()); }

HeadlessBackend& InstallHeadless() {
  auto backend = std::make_unique<HeadlessBackend>();
  // The reference is taken before the move empties `backend`; it stays valid only while this
  // backend remains current.
  HeadlessBackend& ref = *backend;
  SetCurrent(std::move(backend));
  return ref;
}

void HeadlessBackend::SetScreenSize(int width, int height) {
  // Zero or negative sizes are rejected before either field changes, so a failed call keeps the
  // old size.
  if (width <= 0 || height <= 0) throw EInvalidOperation("Invalid screen size");
  width_ = width;
  height_ = height;
}

std::vector<String> HeadlessBackend::Texts(Recorded::Kind kind) const {
  std::vector<String> out;
  for (const auto& r : records_)
    if (r.kind == kind) out.push_back(r.text);
  return out;
}

void HeadlessBackend::SimulateActivation(bool active) {
  Application()->SendMessage(WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

void HeadlessBackend::SimulateSettingsChange() { Application()->PostMessage(WM_SETTINGCHANGE, 0, 0); }

void HeadlessBackend::CaptureScreen(TBitmap& into) {
  into.Assign(nullptr);
  into.SetPixelFormat(pixelFormat_);
  into.SetSize(width_, height_);
}

void HeadlessBackend::RunModal(TCustomForm& form) {
  if (modalScript_) modalScript_(form);
  // Messages the script posted are processed before the result is checked, so a click the script
  // queued can still set ModalResult.
  Application()->ProcessMessages();
  if (form.ModalResult() == mrNone) form.Close();  // the close box
  // A refused close would otherwise leave the form open with no user to retry, so the result is
  // forced to mrCancel and the call always returns.
  if (!form.CloseModal()) form.SetModalResult(mrCancel);  // nobody can answer a refusal here
  Recorded r;
  r.kind = Recorded::Kind::ModalForm;
  r.caption = form.Caption();
  r.text = form.Name();
  r.result = form.ModalResult();
  records_.push_back(std::move(r));
}

int HeadlessBackend::MessageDialog(const String& caption, const String& text, TMsgDlgType type,
                                   TMsgDlgButtons buttons, int) {
  Recorded r;
  r.kind = Recorded::Kind::MessageDialog;
  r.caption = caption;
  r.text = text;
  r.type = type;
  r.buttons = buttons;
  if (echo_) Echo(caption, text);
  if (dialogScript_) {
    r.result = dialogScript_(r);
  } else {
    r.result = mrOk;
    // For example, buttons {mbYes, mbNo, mbCancel} are answered with mbYes. With no buttons at
    // all, the answer stays mrOk.
    for (TMsgDlgBtn b : {mbOK, mbYes, mbRetry, mbIgnore, mbAll, mbYesToAll, mbNo, mbNoToAll, mbCancel, mbAbort})
      if (buttons.Contains(b)) {
        r.result = ModalResultOf(b);
        break;
      }
  }
  // The result is read before the record is moved into the list.
  const int result = r.result;
  records_.push_back(std::move(r));
  return result;
}

void HeadlessBackend::ShowException(const String& title, const String& text, const Exception& e) {
  Recorded r;
  r.kind = Recorded::Kind::Exception;
  r.caption = title;
  r.text = text;
  r.type = mtError;
  r.buttons = {mbOK};
  r.result = mrOk;
  r.exceptionClass = e.ClassName();
  if (echo_) Echo(title, text);
  records_.push_back(std::move(r));
}

void HeadlessBackend::Beep(std::uint32_t type) {
  Recorded r;
  r.kind = Recorded::Kind::Beep;
  r.beepType = type;
  records_.push_back(std::move(r));
}

HICON HeadlessBackend::StockIcon(int id) {
  switch (id) {
    case IDI_APPLICATION:
    case IDI_HAND:
    case IDI_QUESTION:
    case IDI_EXCLAMATION:
    // Each known id gets a nonzero handle of its own, offset from one fixed base; any other id
    // yields 0.
    case IDI_ASTERISK: return 0x1C000000u + static_cast<HICON>(id);
    default: return 0;
  }
}

void HeadlessBackend::ShowHint(TControl& control, const String& text) {
  Recorded r;
  r.kind = Recorded::Kind::Hint;
  r.caption = control.Name();
  r.text = text;
  records_.push_back(std::move(r));
}

}  // namespace vozez::ui

namespace vozez {

HICON LoadIconW(std::uintptr_t module, int id) {
  // Only module 0 has icons here; any other module gives 0.
  if (module != 0) return 0;
  return ui::Current().StockIcon(id);
}

}  // namespace vozez
