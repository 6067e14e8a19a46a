// The UI backend: the one interface between the host framework and whatever
// shows things to a user. The framework calls it to run modal forms, show
// message dialogs and the standard exception message, beep, measure and
// capture the primary display, hand out stock icons and report focus moves.
//
// The default backend is the headless one (host/ui/Headless.h), which also
// defines Current, SetCurrent and LoadIconW. A windowed backend replaces it
// with SetCurrent before the first form is shown; the suite never talks to a
// backend directly except through these calls.
// Everything here is main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/Graphics.h"
#include "host/UITypes.h"

namespace vozez {

class Exception;
class TControl;
class TWinControl;
class TCustomForm;

namespace ui {

/// One display device: adapter name ("\\.\DISPLAY1"-style), description and
/// state flags (DISPLAY_DEVICE_* values).
struct DisplayDevice {
  String DeviceName;
  String DeviceString;
  std::uint32_t StateFlags = 0;
};

constexpr std::uint32_t DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr std::uint32_t DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;

class Backend {
 public:
  virtual ~Backend() = default;

  /// Size and pixel format of the primary display.
  virtual int ScreenWidth() const = 0;
  virtual int ScreenHeight() const = 0;
  virtual TPixelFormat ScreenPixelFormat() const = 0;
  /// Copies the primary display into `into`, which takes its size and
  /// pixel format.
  virtual void CaptureScreen(TBitmap& into) = 0;
  virtual std::vector<DisplayDevice> DisplayDevices() const = 0;

  /// Shows `form` (already visible and active) modally and returns once its
  /// ModalResult is not mrNone. The application's message loop runs while
  /// the form is shown.
  virtual void RunModal(TCustomForm& form) = 0;
  /// A form became visible or hidden (non-modal show and hide).
  virtual void FormVisibilityChanged(TCustomForm& form, bool visible) = 0;
  /// Shows a message dialog and returns the modal result of the button the
  /// user chose (one of `buttons`).
  virtual int MessageDialog(const String& caption, const String& text, TMsgDlgType type,
                            TMsgDlgButtons buttons, int helpContext) = 0;
  /// Shows the standard exception message: caption `title`, text `text`
  /// (the message of `e`, ending with a full stop), an error icon, OK.
  virtual void ShowException(const String& title, const String& text, const Exception& e) = 0;
  /// Plays the sound for a message box type.
  virtual void Beep(std::uint32_t type) = 0;
  /// The handle of stock icon `id` (IDI_HAND ...), or 0 when unknown.
  virtual HICON StockIcon(int id) = 0;
  /// The keyboard focus moved to `control` (null: no control has it).
  virtual void FocusChanged(TWinControl* control) = 0;
  /// The hint `text` of `control` is shown.
  virtual void ShowHint(TControl& control, const String& text) = 0;

  /// A descriptor that becomes readable when the backend has events to
  /// dispatch, or -1. The message loop waits on it together with its own.
  virtual int EventFd() const { return -1; }
  /// Dispatches the backend's pending events (activation, settings changes
  /// and input, which it passes on as messages and calls).
  virtual void DispatchEvents() {}
};

/// The current backend (headless unless one was set).
Backend& Current();
/// Replaces the current backend; null puts a fresh headless backend back.
/// The previous backend is destroyed.
void SetCurrent(std::unique_ptr<Backend> backend);

}  // namespace ui

/// The icon with resource id `id` (IDI_HAND ...): with no module (0) one of
/// the current backend's stock icons, or 0 when it has none of that id.
HICON LoadIconW(std::uintptr_t module, int id);
}  // namespace vozez
