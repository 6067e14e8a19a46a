// The headless UI backend: forms are models, nothing is drawn.
//
// A modal form runs a modal loop that a script drives: a test or the demo
// sets a ModalScript that receives each form shown modally and acts on it
// as a user would (sets texts, ticks boxes, clicks buttons, presses Enter or
// Esc with TCustomForm::PressKey). When the script returns, queued messages
// are processed; a form that still has no ModalResult is closed as by its
// close box (mrCancel). Without a script a modal form closes at once that
// way, so an unattended run never blocks.
//
// Message dialogs, exception messages, hints, beeps and modal forms are
// recorded (Records) and dialogs and exception messages are also written to
// standard error, after standard output is flushed. The display size is
// configurable (default 1024 x 768, 32 bits per pixel); a capture gives a
// black picture of that size; there are no display devices. Main thread
// only.
#pragma once

#include <functional>
#include <vector>

#include "host/ui/Backend.h"

namespace vozez::ui {

/// One thing the headless backend was asked to show.
struct Recorded {
  enum class Kind { MessageDialog, Exception, Beep, ModalForm, Hint };
  Kind kind = Kind::MessageDialog;
  /// Dialog caption, application title (Exception), form caption
  /// (ModalForm) or control name (Hint).
  String caption;
  /// Dialog text, exception message as shown, form name, or hint text.
  String text;
  /// Message dialog: the answer given. ModalForm: its ModalResult.
  int result = 0;
  TMsgDlgType type = mtCustom;
  TMsgDlgButtons buttons;
  /// Beep: the MessageBeep type.
  std::uint32_t beepType = 0;
  /// Exception: the class name of the exception.
  String exceptionClass;
};

class HeadlessBackend : public Backend {
 public:
  /// Acts on a form shown modally (the form is shown and active).
  using ModalScript = std::function<void(TCustomForm& form)>;
  /// Answers a message dialog; returns a modal result.
  using DialogScript = std::function<int(const Recorded& dialog)>;

  HeadlessBackend() = default;

  void SetScreenSize(int width, int height);
  void SetScreenPixelFormat(TPixelFormat pf) { pixelFormat_ = pf; }
  void SetModalScript(ModalScript script) { modalScript_ = std::move(script); }
  /// Without a script a dialog answers with the first of OK, Yes, Retry,
  /// Ignore, All, Yes to all, No, No to all, Cancel, Abort it has.
  void SetDialogScript(DialogScript script) { dialogScript_ = std::move(script); }
  /// Whether dialogs and exception messages are echoed to standard error
  /// (default true).
  void SetEcho(bool on) { echo_ = on; }

  const std::vector<Recorded>& Records() const { return records_; }
  /// The texts recorded of one kind, in order.
  std::vector<String> Texts(Recorded::Kind kind) const;
  void ClearRecords() { records_.clear(); }
  /// The control that last got the focus through the framework.
  TWinControl* FocusedControl() const { return focused_; }

  /// The user switched to (true) or away from the application: sends
  /// WM_ACTIVATEAPP to the application window.
  void SimulateActivation(bool active);
  /// The desktop settings changed: posts WM_SETTINGCHANGE.
  void SimulateSettingsChange();

  // Backend
  int ScreenWidth() const override { return width_; }
  int ScreenHeight() const override { return height_; }
  TPixelFormat ScreenPixelFormat() const override { return pixelFormat_; }
  void CaptureScreen(TBitmap& into) override;
  std::vector<DisplayDevice> DisplayDevices() const override { return {}; }
  void RunModal(TCustomForm& form) override;
  void FormVisibilityChanged(TCustomForm&, bool) override {}
  int MessageDialog(const String& caption, const String& text, TMsgDlgType type, TMsgDlgButtons buttons,
                    int helpContext) override;
  void ShowException(const String& title, const String& text, const Exception& e) override;
  void Beep(std::uint32_t type) override;
  HICON StockIcon(int id) override;
  void FocusChanged(TWinControl* control) override { focused_ = control; }
  void ShowHint(TControl& control, const String& text) override;

 private:
  int width_ = 1024;
  int height_ = 768;
  TPixelFormat pixelFormat_ = pf32bit;
  bool echo_ = true;
  ModalScript modalScript_;
  DialogScript dialogScript_;
  std::vector<Recorded> records_;
  TWinControl* focused_ = nullptr;
};

/// The current backend if it is headless, else null.
HeadlessBackend* Headless();
/// Makes a fresh headless backend current and returns it.
HeadlessBackend& InstallHeadless();

}  // namespace vozez::ui
