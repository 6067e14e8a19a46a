// Forms, the application object and the screen object.
//
// `Application()` is the running application: its identity (title,
// executable, command line), its window (a message target with a queue),
// the message loop, the ten application events, window hooks and the
// exception display. `Screen()` knows the primary display's size, the
// forms, and which form and control are active.
//
// Main thread only, except PostMessage (any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/Controls.h"
#include "host/UITypes.h"

namespace vozez {

class TForm;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
/// The border of a control: bsNone or bsSingle.
using TBorderStyle = TFormBorderStyle;
extern const TEnumInfo kFormBorderStyleInfo;
extern const TEnumInfo kBorderStyleInfo;

enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
extern const TEnumInfo kPositionInfo;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TEvent<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TEvent<void(TObject* Sender, bool& CanClose)>;

/// A top-level window holding controls. Shown modeless with Show or modal
/// with ShowModal; the screen tracks it from construction to destruction.
class TCustomForm : public TWinControl {
  VOZEZ_CLASS(TCustomForm, TWinControl)
 public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  /// Keeps the client size; the outer size follows the new frame.
  void SetBorderStyle(TFormBorderStyle v);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition v) { position_ = v; }
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientWidth(int v) override;
  void SetClientHeight(int v) override;

  /// The form's icon (owned; SetIcon copies).
  TIcon* Icon() const { return icon_.get(); }
  void SetIcon(const TIcon* icon) { icon_->Assign(icon); }

  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult r) { modalResult_ = r; }
  /// True while shown by ShowModal.
  bool Modal() const { return modal_; }
  /// Shows the form modally, runs it through the UI backend until
  /// ModalResult is set and returns it. The other shown forms are disabled
  /// meanwhile (their controls cannot take the focus). Raises EInvalidOperation ("Cannot
  /// make a visible window modal") when the form is already visible.
  TModalResult ShowModal();
  /// Closes the form: a modal form gets ModalResult mrCancel; a modeless
  /// one asks OnCloseQuery and OnClose and hides (caHide), frees itself
  /// later (caFree) or stays (caNone). Closing the main form ends the
  /// application.
  void Close();
  /// For the modal loop: OnCloseQuery and OnClose for a form whose
  /// ModalResult was set; when either refuses, ModalResult is reset to
  /// mrNone and false is returned.
  bool CloseModal();

  /// True while the form is the screen's active form.
  bool Active() const;
  /// The control that has (or gets, when the form is activated) the focus.
  TWinControl* ActiveControl() const { return activeControl_; }
  /// Makes `c` the form's focused control; raises EInvalidOperation when it
  /// lies on another form, or when the form is shown and `c` cannot focus.
  void SetActiveControl(TWinControl* c);

  /// A key pressed while the form has the focus: Enter presses the focused
  /// button, otherwise the default button (unless the focused control takes
  /// Enter); Esc presses the cancel button; Tab moves the focus; Space
  /// presses the focused button or toggles the focused check box. Returns
  /// true when the key did something.
  bool PressKey(std::uint16_t key);
  /// Finds a control by name among the form's components (case-insensitive).
  TControl* FindControl(std::string_view name) const;

  TNotifyEvent OnShow() const { return onShow_; }
  void SetOnShow(TNotifyEvent e) { onShow_ = e; }
  TNotifyEvent OnHide() const { return onHide_; }
  void SetOnHide(TNotifyEvent e) { onHide_ = e; }
  TCloseEvent OnClose() const { return onClose_; }
  void SetOnClose(TCloseEvent e) { onClose_ = e; }
  TCloseQueryEvent OnCloseQuery() const { return onCloseQuery_; }
  void SetOnCloseQuery(TCloseQueryEvent e) { onCloseQuery_ = e; }
  TNotifyEvent OnActivate() const { return onActivate_; }
  void SetOnActivate(TNotifyEvent e) { onActivate_ = e; }
  TNotifyEvent OnDeactivate() const { return onDeactivate_; }
  void SetOnDeactivate(TNotifyEvent e) { onDeactivate_ = e; }

  void SetVisible(bool v) override;
  void SetParent(TWinControl* parent) override;
  /// The form itself.
  TCustomForm* ParentForm() const override { return const_cast<TCustomForm*>(this); }
  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;
  bool HasParent() const override { return false; }
  /// A form read with Visible true is shown once it is loaded.
  void Loaded() override;

 protected:
  bool IsSizeStored() const override { return false; }
  void WndProc(TMessage& message) override;
  /// Frame width on each side and caption height for the border style.
  int FrameWidth() const;
  int CaptionHeight() const;
  void ControlHiddenOrDisabled(TControl* c) override;
  void ControlGone(TControl* c) override;
  void FocusControl(TWinControl* c) override;
  TWinControl* FocusedControl() const override;

 private:
  friend class TScreen;
  void Activated();
  void Deactivated();
  void PlaceOnShow();
  void FocusFirst();
  /// Forgets `c` (or a control inside it) as the form's active control.
  void ForgetControl(TControl* c);
  bool CloseQuery();

  TFormBorderStyle borderStyle_ = bsSizeable;
  TPosition position_ = poDesigned;
  std::unique_ptr<TIcon> icon_;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  TWinControl* activeControl_ = nullptr;
  TNotifyEvent onShow_, onHide_, onActivate_, onDeactivate_;
  TCloseEvent onClose_;
  TCloseQueryEvent onCloseQuery_;
};

/// The form class that applications derive from and form files name.
class TForm : public TCustomForm {
  VOZEZ_CLASS(TForm, TCustomForm)
 public:
  explicit TForm(TComponent* owner) : TCustomForm(owner) {}
};

// ---------------------------------------------------------------------------
// Application events

using TExceptionEvent = TEvent<void(TObject* Sender, Exception& E)>;
using TIdleEvent = TEvent<void(TObject* Sender, bool& Done)>;
using THelpEvent = TEvent<bool(std::uint16_t Command, std::intptr_t Data, bool& CallHelp)>;
using TMessageEvent = TEvent<void(TMsg& Msg, bool& Handled)>;

/// What a hint window is about to show.
struct THintInfo {
  TControl* HintControl = nullptr;
  TPoint CursorPos;
  int HintMaxWidth = 0;
  TColor HintColor = clDefault;
  TRect CursorRect;
  TPoint HintPos;
  int ReshowTimeout = 0;
  int HideTimeout = 0;
  String HintStr;
  void* HintData = nullptr;
};
using TShowHintEvent = TEvent<void(String& HintStr, bool& CanShow, THintInfo& HintInfo)>;
/// A hook on the application window: true ends the message's processing.
using TWindowHook = TEvent<bool(TMessage& Message)>;

/// HelpCommand commands.
constexpr std::uint16_t HELP_CONTEXT = 0x0001;
constexpr std::uint16_t HELP_QUIT = 0x0002;
constexpr std::uint16_t HELP_CONTENTS = 0x0003;

/// The application. One instance, `Application()`.
///
/// Message processing: each message taken from the queue goes to OnMessage
/// (which may mark it handled), then, when addressed to the application
/// window, to the window hooks in installation order (a hook returning true
/// ends it), then to the application's own processing; a message for a form
/// or control goes to its window procedure. Exceptions escaping any of that
/// go to HandleException. SendMessage skips the queue and OnMessage.
///
/// Session end: once the loop has run (or Initialize was called), SIGTERM
/// and SIGHUP are recorded by a signal handler and the loop posts
/// WM_ENDSESSION (WParam 1) to the application window; the application's
/// own processing of it ends the loop. A second signal arriving before the
/// loop took the first ends the process with the signal's default action.
/// Changes of the time zone or locale configuration files post
/// WM_SETTINGCHANGE (WParam 0, LParam 0).
class TApplication : public TComponent {
  VOZEZ_CLASS(TApplication, TComponent)
 public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;

  const String& Title() const { return title_; }
  void SetTitle(const String& t) { title_ = t; }
  /// The running executable's full path.
  String ExeName() const;
  /// Arguments after the program name, as started (or as set).
  int ParamCount() const;
  /// Argument i (0: the program as started); "" out of range.
  String ParamStr(int i) const;
  /// Replaces the command line (args[0] the program); for tests.
  void SetCommandLine(std::vector<String> args);

  /// The application window.
  std::uintptr_t Handle() const { return handle_; }
  /// The first form created with CreateForm, or the one set.
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* f) { mainForm_ = f; }
  /// Creates a form of class T owned by the application; the first becomes
  /// the main form.
  template <class T>
  T* CreateForm() {
    T* f = new T(this);
    if (!mainForm_) mainForm_ = f;
    return f;
  }

  // The ten events: one replaceable handler each.
  TNotifyEvent OnActivate() const { return onActivate_; }
  void SetOnActivate(TNotifyEvent e) { onActivate_ = e; }
  TNotifyEvent OnDeactivate() const { return onDeactivate_; }
  void SetOnDeactivate(TNotifyEvent e) { onDeactivate_ = e; }
  TExceptionEvent OnException() const { return onException_; }
  void SetOnException(TExceptionEvent e) { onException_ = e; }
  TIdleEvent OnIdle() const { return onIdle_; }
  void SetOnIdle(TIdleEvent e) { onIdle_ = e; }
  THelpEvent OnHelp() const { return onHelp_; }
  void SetOnHelp(THelpEvent e) { onHelp_ = e; }
  TNotifyEvent OnHint() const { return onHint_; }
  void SetOnHint(TNotifyEvent e) { onHint_ = e; }
  TMessageEvent OnMessage() const { return onMessage_; }
  void SetOnMessage(TMessageEvent e) { onMessage_ = e; }
  TNotifyEvent OnMinimize() const { return onMinimize_; }
  void SetOnMinimize(TNotifyEvent e) { onMinimize_ = e; }
  TNotifyEvent OnRestore() const { return onRestore_; }
  void SetOnRestore(TNotifyEvent e) { onRestore_ = e; }
  TShowHintEvent OnShowHint() const { return onShowHint_; }
  void SetOnShowHint(TShowHintEvent e) { onShowHint_ = e; }

  /// Adds a hook on the application window (after those installed before;
  /// a hook already installed is not added twice).
  void HookMainWindow(TWindowHook hook);
  /// Removes a hook (no-op when not installed); safe inside a hook.
  void UnhookMainWindow(TWindowHook hook);

  /// Inside a catch: routes the exception being handled. EAbort is silent;
  /// otherwise OnException(Sender, E) when assigned, else ShowException(E).
  /// A C++ exception that is not an Exception is passed on as an Exception
  /// with its what() text ("Unknown exception" for other types).
  void HandleException(TObject* Sender);
  /// The host's standard exception message through the UI backend: caption
  /// Title, text E's message ending with a full stop.
  void ShowException(Exception& E);

  /// Installs the session-end signal handlers and the settings watches.
  /// Called by the first use of the loop; idempotent.
  void Initialize();
  /// Processes every message in the queue, then returns.
  void ProcessMessages();
  /// Processes one message; when the queue is empty, idles (OnIdle) and,
  /// when the idle handler is done, waits for the next message.
  void HandleMessage();
  /// Shows the main form (if any) and processes messages until Terminated.
  void Run();
  /// Posts WM_QUIT: the loop ends once it has taken it.
  void Terminate();
  bool Terminated() const { return terminated_; }
  /// Clears Terminated (after Run returned; for tests and re-runs).
  void ResetTerminated() { terminated_ = false; }

  /// Queues a message for the application window. Any thread.
  void PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  /// Delivers a message to the application window at once (hooks, then the
  /// application's own processing) and returns its Result.
  std::intptr_t SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  /// Waits until a message, a queued Synchronize call, a signal, a settings
  /// change or a backend event arrives, or `timeoutMs` passes (-1: no
  /// limit). Returns true when something arrived.
  bool WaitMessage(int timeoutMs = -1);

  /// Activation as the backend reports it (WM_ACTIVATEAPP raises
  /// OnActivate/OnDeactivate on change).
  bool Active() const { return active_; }
  /// Raises OnMinimize / OnRestore (once per change of state).
  void Minimize();
  void Restore();
  bool Minimized() const { return minimized_; }

  /// The current long hint; setting it raises OnHint.
  const String& Hint() const { return hint_; }
  void SetHint(const String& h);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v) { showHint_ = v; }
  /// The mouse rests on `control`: sets Hint to its long hint, then, when
  /// hints are on for the application and the control and its short hint is
  /// not empty, raises OnShowHint, which may change the text or cancel, and
  /// has the backend show it. Returns true when a hint was shown.
  bool ActivateHint(TControl* control, TPoint cursorPos = {});

  /// Raises OnHelp(command, data, CallHelp). Returns the handler's result
  /// (false without a handler; there is no help viewer).
  bool HelpCommand(std::uint16_t command, std::intptr_t data);
  bool HelpContext(int context);

  /// A message box through the UI backend; returns the chosen button's id.
  int MessageBox(const String& text, const String& caption, std::uint32_t flags);

  /// Files whose change means a settings change (default: the time zone
  /// and locale configuration under /etc). Replaces the watches.
  void SetSettingsFiles(std::vector<String> paths);

 protected:
  /// The application's own processing of a message to its window.
  virtual void DefaultHandler(TMessage& message);

 private:
  friend class TCustomForm;
  friend bool PostMessage(std::uintptr_t, std::uint32_t, std::uintptr_t, std::intptr_t);

 public:
  struct Loop;  // the queue and the sources the loop waits on

 private:
  bool ProcessMessage();
  void Idle();
  void Dispatch(TMsg& msg);
  void WndProc(TMessage& message);
  void PumpSources();
  void SafeHandleException(TObject* sender);

  String title_;
  std::vector<String> args_;
  bool argsSet_ = false;
  std::uintptr_t handle_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool active_ = false;
  bool minimized_ = false;
  bool showHint_ = true;
  String hint_;
  std::vector<TWindowHook> hooks_;
  std::unique_ptr<Loop> loop_;
  TNotifyEvent onActivate_, onDeactivate_, onHint_, onMinimize_, onRestore_;
  TExceptionEvent onException_;
  TIdleEvent onIdle_;
  THelpEvent onHelp_;
  TMessageEvent onMessage_;
  TShowHintEvent onShowHint_;
};

/// The screen: the primary display and the forms on it. One instance,
/// `Screen()`.
class TScreen : public TComponent {
  VOZEZ_CLASS(TScreen, TComponent)
 public:
  explicit TScreen(TComponent* owner);
  ~TScreen() override;

  /// Size of the primary display (from the UI backend).
  int Width() const;
  int Height() const;
  int PixelsPerInch() const { return 96; }

  /// Every existing TForm, most recently active first.
  int FormCount() const;
  TForm* Forms(int i) const;
  int CustomFormCount() const { return static_cast<int>(forms_.size()); }
  TCustomForm* CustomForms(int i) const { return forms_.at(static_cast<std::size_t>(i)); }

  /// The active form if it is a TForm, else null.
  TForm* ActiveForm() const;
  TCustomForm* ActiveCustomForm() const { return activeForm_; }
  /// The control with the focus, or null.
  TWinControl* ActiveControl() const { return activeControl_; }

  TNotifyEvent OnActiveControlChange() const { return onActiveControlChange_; }
  void SetOnActiveControlChange(TNotifyEvent e) { onActiveControlChange_ = e; }
  TNotifyEvent OnActiveFormChange() const { return onActiveFormChange_; }
  void SetOnActiveFormChange(TNotifyEvent e) { onActiveFormChange_ = e; }

 private:
  friend class TCustomForm;
  void AddForm(TCustomForm* f);
  void RemoveForm(TCustomForm* f);
  /// Makes `form` active with `control` focused; raises the screen events
  /// for what changed (form first, then control).
  void SetFocus(TCustomForm* form, TWinControl* control);
  void ControlGone(TControl* c);

  std::vector<TCustomForm*> forms_;
  TCustomForm* activeForm_ = nullptr;
  TWinControl* activeControl_ = nullptr;
  TNotifyEvent onActiveControlChange_, onActiveFormChange_;
};

/// The form a control lies on (the control itself for a form), or null.
TCustomForm* GetParentForm(const TControl* control);

/// The application object (created on first use, never freed).
TApplication* Application();
/// The screen object (created on first use, never freed).
TScreen* Screen();

/// Queues a message for window `hwnd` (the application window or a
/// control's). Any thread. Returns false for an unknown window.
bool PostMessage(std::uintptr_t hwnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace vozez
