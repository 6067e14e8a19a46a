// Forms and controls: focus and the screen's active form and control, focus
// rules for hidden or disabled parents, the keyboard behaviour of modal
// forms driven by a script, alignment, and autosizing labels.
#include <gtest/gtest.h>

#include "host/Dialogs.h"
#include "host/ExtCtrls.h"
#include "host/Forms.h"
#include "host/StdCtrls.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// The two screen events are registered on construction and cleared on destruction, so Screen never
// calls a destroyed object; "-" is logged when there is no active form or control.
class ScreenEvents : public TComponent {
 public:
  ScreenEvents() : TComponent(nullptr) {
    Screen()->SetOnActiveFormChange(TNotifyEvent::Bind<&ScreenEvents::FormChange>(this));
    Screen()->SetOnActiveControlChange(TNotifyEvent::Bind<&ScreenEvents::ControlChange>(this));
  }
  ~ScreenEvents() override {
    Screen()->SetOnActiveFormChange(nullptr);
    Screen()->SetOnActiveControlChange(nullptr);
  }
  void FormChange(TObject*) {
    log.push_back("form:" + (Screen()->ActiveForm() ? Screen()->ActiveForm()->Name() : String("-")));
  }
  void ControlChange(TObject*) {
    log.push_back("control:" + (Screen()->ActiveControl() ? Screen()->ActiveControl()->Name() : String("-")));
  }
  std::vector<String> log;
};

// A small dialog: an edit, a check box on a panel, OK (default), Cancel
// (cancel) and Apply (no modal result).
struct Dialog {
  // Created with the given owner; the test deletes it or leaves it to that owner.
  TForm* form;
  TEdit* edit;
  TPanel* panel;
  // Owned by the form like every control Make creates, but its parent is the panel, so its focus
  // depends on the panel's state.
  TCheckBox* check;
  TButton *ok, *cancel, *apply;
  // Counts clicks on Apply, which has no modal result, so clicking it leaves a modal form open.
  int applyClicks = 0;

  explicit Dialog(TComponent* owner, const char* name = "dlgTest") {
    form = new TForm(owner);
    form->SetName(name);
    edit = Make<TEdit>("edName", form);
    panel = Make<TPanel>("pnlOptions", form);
    check = Make<TCheckBox>("cbOption", panel);
    ok = Make<TButton>("btnOk", form);
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    cancel = Make<TButton>("btnCancel", form);
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
    apply = Make<TButton>("btnApply", form);
  }
  template <class T>
  T* Make(const char* name, TWinControl* parent) {
    auto* c = new T(form);
    c->SetName(name);
    c->SetParent(parent);
    return c;
  }
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless = &ui::InstallHeadless();
    headless->SetEcho(false);
  }
  ui::HeadlessBackend* headless = nullptr;
  // Owns the forms Dialog creates and frees those still alive when the fixture is destroyed.
  TComponent owner{nullptr};
};

TEST_F(FormsTest, FocusMovesUpdateScreenAndRaiseEventsOnce) {
  ScreenEvents ev;
  Dialog a(&owner, "dlgA"), b(&owner, "dlgB");
  // The trace for the whole test: showing A gives "form:dlgA" and "control:edName". Focusing the
  // check box twice logs once. Showing B gives its form and its first control. Focusing back into
  // A logs the form change before the control change.
  a.form->Show();  // the first tab stop gets the focus
  EXPECT_EQ(Screen()->ActiveForm(), a.form);
  EXPECT_EQ(Screen()->ActiveControl(), a.edit);
  EXPECT_TRUE(a.edit->Focused());
  a.check->SetFocus();
  a.check->SetFocus();  // no change, no event
  b.form->Show();
  b.ok->SetFocus();
  a.ok->SetFocus();  // activates the other form again
  EXPECT_EQ(ev.log, (std::vector<String>{"form:dlgA", "control:edName", "control:cbOption", "form:dlgB",
                                         "control:edName", "control:btnOk", "form:dlgA", "control:btnOk"}));
  EXPECT_EQ(Screen()->ActiveCustomForm(), a.form);
  EXPECT_EQ(Screen()->ActiveControl(), a.ok);
  EXPECT_EQ(a.form->ActiveControl(), a.ok);

  // Freeing the focused control or the active form clears the screen.
  ev.log.clear();
  // Deleting the focused control or the active form clears the screen's reference and raises one
  // event each.
  delete a.ok;
  EXPECT_EQ(Screen()->ActiveControl(), nullptr);
  delete a.form;
  EXPECT_EQ(Screen()->ActiveForm(), nullptr);
  EXPECT_EQ(ev.log, (std::vector<String>{"control:-", "form:-"}));
}

TEST_F(FormsTest, HidingTheActiveFormActivatesThePreviousOne) {
  Dialog a(&owner, "dlgA"), b(&owner, "dlgB");
  a.form->Show();
  a.apply->SetFocus();
  b.form->Show();
  // Hiding B activates A again and gives the focus back to the control A last had, Apply.
  b.form->Hide();
  EXPECT_EQ(Screen()->ActiveForm(), a.form);
  EXPECT_EQ(Screen()->ActiveControl(), a.apply) << "the form's focused control is restored";
}

TEST_F(FormsTest, CanFocusNeedsVisibleEnabledParentsOnAShownForm) {
  Dialog d(&owner);
  EXPECT_FALSE(d.check->CanFocus()) << "form not shown";
  EXPECT_THROW(d.check->SetFocus(), EInvalidOperation);
  d.form->Show();
  EXPECT_TRUE(d.check->CanFocus());
  struct Case {
    const char* what;
    std::function<void(bool)> set;
  };
  // In each case the check box first takes the focus, then loses its ability to be focused, which
  // must also move the focus off it; the state is then restored for the next case.
  const Case cases[] = {
      {"panel hidden", [&](bool on) { d.panel->SetVisible(!on); }},
      {"panel disabled", [&](bool on) { d.panel->SetEnabled(!on); }},
      {"control hidden", [&](bool on) { d.check->SetVisible(!on); }},
      {"control disabled", [&](bool on) { d.check->SetEnabled(!on); }},
      {"off any form", [&](bool on) { d.check->SetParent(on ? nullptr : d.panel); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d.check->SetFocus();
    c.set(true);
    EXPECT_FALSE(d.check->CanFocus());
    EXPECT_THROW(d.check->SetFocus(), EInvalidOperation);
    EXPECT_NE(Screen()->ActiveControl(), d.check) << "the focus left it";
    c.set(false);
    EXPECT_TRUE(d.check->CanFocus());
  }
}

TEST_F(FormsTest, ModalKeysDefaultAndCancelButtons) {
  struct Case {
    const char* what;
    std::function<void(Dialog&)> act;
    TModalResult expected;
    int applyClicks;
  };
  // The modal script acts while ShowModal runs. Enter on focused Apply clicks it once and leaves
  // the form open, so the backend's closing gives mrCancel. A disabled default button is skipped
  // the same way.
  const Case cases[] = {
      {"Enter presses the default button", [](Dialog& d) { d.form->PressKey(VK_RETURN); }, mrOk, 0},
      {"Esc presses the cancel button", [](Dialog& d) { d.form->PressKey(VK_ESCAPE); }, mrCancel, 0},
      {"Enter on another focused button presses that one",
       [](Dialog& d) {
         d.apply->SetFocus();
         d.form->PressKey(VK_RETURN);
       },
       mrCancel /* then the close box */, 1},
      {"a disabled default button is not pressed",
       [](Dialog& d) {
         d.ok->SetEnabled(false);
         d.form->PressKey(VK_RETURN);
       },
       mrCancel, 0},
      {"clicking a button with a modal result", [](Dialog& d) { d.ok->Click(); }, mrOk, 0},
      {"no action: the backend closes the form", [](Dialog&) {}, mrCancel, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dialog d(&owner);
    struct Counter : TComponent {
      explicit Counter(int* n) : TComponent(nullptr), n(n) {}
      void Click(TObject*) { ++*n; }
      int* n;
    } counter(&d.applyClicks);
    d.apply->SetOnClick(TNotifyEvent::Bind<&Counter::Click>(&counter));
    String seenText;
    // The script runs while the form is modal. It types into the edit before the case's action, so
    // every case can check that the text survived the close.
    headless->SetModalScript([&](TCustomForm& f) {
      EXPECT_EQ(&f, d.form);
      EXPECT_TRUE(f.Modal());
      EXPECT_EQ(Screen()->ActiveForm(), d.form);
      static_cast<TEdit*>(f.FindControl("edName"))->SetText("typed");
      c.act(d);
    });
    EXPECT_EQ(d.form->ShowModal(), c.expected);
    EXPECT_EQ(d.applyClicks, c.applyClicks);
    EXPECT_EQ(d.edit->Text(), "typed");
    EXPECT_FALSE(d.form->Visible());
    EXPECT_FALSE(d.form->Modal());
    ASSERT_FALSE(headless->Records().empty());
    EXPECT_EQ(headless->Records().back().kind, ui::Recorded::Kind::ModalForm);
    EXPECT_EQ(headless->Records().back().result, c.expected);
    // Freed each round, so the owner does not collect one form per case.
    delete d.form;
  }
}

TEST_F(FormsTest, AModalFormDisablesTheOtherFormsUntilItCloses) {
  Dialog main(&owner, "dlgMain"), modal(&owner, "dlgModal");
  main.form->Show();
  main.apply->SetFocus();
  // While the modal form runs, the main form's controls cannot take the focus. After the modal
  // form closes, the main form and its Apply button become active again.
  headless->SetModalScript([&](TCustomForm&) {
    EXPECT_FALSE(main.edit->CanFocus());
    EXPECT_THROW(main.edit->SetFocus(), EInvalidOperation);
    EXPECT_EQ(Screen()->ActiveForm(), modal.form);
    modal.form->PressKey(VK_RETURN);
  });
  EXPECT_EQ(modal.form->ShowModal(), mrOk);
  EXPECT_TRUE(main.edit->CanFocus());
  EXPECT_EQ(Screen()->ActiveForm(), main.form);
  EXPECT_EQ(Screen()->ActiveControl(), main.apply);
}

TEST_F(FormsTest, ShowModalOfAVisibleFormIsRefusedAndCloseQueryCanVeto) {
  Dialog d(&owner);
  d.form->Show();
  // A form already shown cannot be shown modally; it is hidden before the modal attempt.
  EXPECT_THROW(d.form->ShowModal(), EInvalidOperation);
  d.form->Hide();
  struct Veto : TComponent {
    Veto() : TComponent(nullptr) {}
    int asked = 0;
    // The first query sees asked at 1 and refuses; the second sees 2 and allows the close.
    void Query(TObject*, bool& canClose) { canClose = ++asked > 1; }
  } veto;
  d.form->SetOnCloseQuery(TCloseQueryEvent::Bind<&Veto::Query>(&veto));
  headless->SetModalScript([&](TCustomForm& f) {
    f.PressKey(VK_RETURN);
    // The refused close leaves the modal result at mrNone, so a second Enter is needed; ShowModal
    // then returns mrOk after two queries.
    EXPECT_FALSE(f.CloseModal()) << "the first query refuses";
    EXPECT_EQ(f.ModalResult(), mrNone);
    f.PressKey(VK_RETURN);
  });
  EXPECT_EQ(d.form->ShowModal(), mrOk);
  EXPECT_EQ(veto.asked, 2);
}

// A control of the application's own that answers dialog keys through the
// hook, noting what it was offered.
class TKeyTaker : public TWinControl {
 public:
  explicit TKeyTaker(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }
  // It records whether the key was offered as the focused control or as one of the form's
  // controls, with the key code, and answers with takes.
  bool DialogKey(std::uint16_t key, bool focused) override {
    offered.push_back(String(focused ? "focused " : "form ") + IntToStr(key));
    return takes;
  }
  std::vector<String> offered;
  bool takes = true;
};

TEST_F(FormsTest, DialogKeysReachAControlOfAnyClassThroughItsHook) {
  Dialog d(&owner);
  auto* taker = d.Make<TKeyTaker>("keyTaker", d.form);
  // Tab order 0 puts it ahead of the edit and the buttons, so it is asked about Esc before the
  // cancel button.
  taker->SetTabOrder(0);  // before the buttons
  d.form->Show();
  d.edit->SetFocus();

  // Esc goes to the form's controls in tab order: the taker answers first.
  EXPECT_TRUE(d.form->PressKey(VK_ESCAPE));
  EXPECT_EQ(taker->offered, (std::vector<String>{"form 27"}));
  EXPECT_EQ(d.form->ModalResult(), mrNone);
  // Declined, it goes on to the cancel button.
  taker->takes = false;
  EXPECT_TRUE(d.form->PressKey(VK_ESCAPE));
  EXPECT_EQ(d.form->ModalResult(), mrCancel);
  // The modal result is cleared so the next key starts from mrNone.
  d.form->SetModalResult(mrNone);

  // Space goes to the focused control only.
  taker->takes = true;
  taker->offered.clear();
  taker->SetFocus();
  // Space (code 32) is offered only to the focused control, marked "focused".
  EXPECT_TRUE(d.form->PressKey(VK_SPACE));
  EXPECT_EQ(taker->offered, (std::vector<String>{"focused 32"}));

  // A control that cannot take the focus is not offered Enter: the default
  // button gets it.
  taker->offered.clear();
  // Disabled, the taker cannot take the focus, so Enter skips it and reaches the default OK
  // button.
  taker->SetEnabled(false);
  EXPECT_TRUE(d.form->PressKey(VK_RETURN));
  EXPECT_EQ(taker->offered, std::vector<String>{});
  EXPECT_EQ(d.form->ModalResult(), mrOk);
}

TEST_F(FormsTest, TabOrderAndTabKey) {
  Dialog d(&owner);
  d.form->Show();
  EXPECT_EQ(d.edit->TabOrder(), 0);
  // Moving Apply to 0 shifts the edit from 0 to 1.
  d.apply->SetTabOrder(0);
  EXPECT_EQ(d.apply->TabOrder(), 0);
  EXPECT_EQ(d.edit->TabOrder(), 1);
  d.apply->SetFocus();
  d.form->PressKey(VK_TAB);
  EXPECT_EQ(Screen()->ActiveControl(), d.edit);
  auto* late = new TEdit(d.form);
  // A tab order set before the control has a parent is kept and applied on SetParent. The order
  // becomes Apply 0, late 1, edit 2, panel 3, so Tab from the edit goes to the panel and on to its
  // check box.
  late->SetTabOrder(1);  // waits for a parent
  late->SetParent(d.form);
  EXPECT_EQ(late->TabOrder(), 1);
  EXPECT_EQ(d.edit->TabOrder(), 2);
  d.form->PressKey(VK_TAB);
  EXPECT_EQ(Screen()->ActiveControl(), d.check) << "into the panel";
}

TEST_F(FormsTest, AlignTopAndClientSize) {
  TForm form(nullptr);
  form.SetBorderStyle(bsDialog);
  form.SetClientWidth(492);
  form.SetClientHeight(210);
  EXPECT_EQ(form.ClientWidth(), 492);
  // With bsNone there is no frame, so keeping the client size at 492 makes Width 492 as well.
  form.SetBorderStyle(bsNone);
  EXPECT_EQ(form.Width(), 492) << "the client size is kept";
  auto* header = new TPanel(&form);
  header->SetBounds(30, 40, 10, 100);
  // With alTop, the left and top are forced to 0 and the width to the client width, and only the
  // height of 100 survives: 0,0,492,100.
  header->SetAlign(alTop);
  header->SetParent(&form);
  EXPECT_EQ(header->BoundsRect(), (TRect{0, 0, 492, 100}));
  auto* body = new TPanel(&form);
  body->SetParent(&form);
  // alClient fills what the top panel leaves: from y 100 to the client height of 210.
  body->SetAlign(alClient);
  EXPECT_EQ(body->BoundsRect(), (TRect{0, 100, 492, 210}));
  // Changing the client width realigns both panels to 600.
  form.SetClientWidth(600);
  EXPECT_EQ(header->Width(), 600);
  EXPECT_EQ(body->Width(), 600);
}

TEST_F(FormsTest, LabelAutoSizeAndWordWrap) {
  TForm form(nullptr);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetCaption("Support");
  const int oneLine = label->Height();
  // Width of the 7 characters of "Support"; the three-character caption is expected to measure 3/7
  // of it.
  const int width7 = label->Width();
  label->SetCaption("Support homepage");
  EXPECT_GT(label->Width(), width7);
  EXPECT_EQ(label->Height(), oneLine);
  label->SetCaption("ééé");  // characters, not bytes
  EXPECT_EQ(label->Width(), width7 * 3 / 7);
  label->SetWordWrap(true);
  // With word wrap the width stays fixed at one "Support". "Support Support" wraps to two lines
  // and the line break adds a third, giving three times the one-line height.
  label->SetWidth(width7);
  label->SetCaption("Support Support\r\nSupport");
  EXPECT_EQ(label->Width(), width7);
  EXPECT_EQ(label->Height(), 3 * oneLine);
}

TEST_F(FormsTest, ParentFontFollowsUntilChanged) {
  TForm form(nullptr);
  auto* box = new TGroupBox(&form);
  box->SetParent(&form);
  auto* memo = new TMemo(&form);
  memo->SetParent(box);
  form.Font()->SetName("MS Sans Serif");
  EXPECT_EQ(memo->Font()->Name(), "MS Sans Serif");
  EXPECT_TRUE(memo->ParentFont());
  // Changing the memo's own font clears ParentFont. The form's later height of -20 then reaches
  // the group box but not the memo, which keeps -11.
  memo->Font()->SetColor(clBlue);
  EXPECT_FALSE(memo->ParentFont());
  form.Font()->SetHeight(-20);
  EXPECT_EQ(memo->Font()->Height(), -11);
  EXPECT_EQ(box->Font()->Height(), -20);
}

TEST_F(FormsTest, MemoLinesAndText) {
  TForm form(nullptr);
  auto* memo = new TMemo(&form);
  // CRLF splits into 3 lines and Text joins them back with CRLF; a bare LF also splits, giving 2
  // lines.
  memo->Lines()->SetText("Access violation\r\nUnit: Main\r\nLine: 12");
  EXPECT_EQ(memo->Lines()->Count(), 3);
  EXPECT_EQ(memo->Text(), "Access violation\r\nUnit: Main\r\nLine: 12");
  memo->SetText("one\ntwo");
  EXPECT_EQ(memo->Lines()->Count(), 2);
  auto* edit = new TEdit(&form);
  // MaxLength counts characters, so five two-byte characters are cut to three.
  edit->SetMaxLength(3);
  edit->SetText("ééééé");
  EXPECT_EQ(edit->Text(), "ééé") << "cut at characters";
}

TEST_F(FormsTest, MessageDialogsHintsAndBeepsAreRecorded) {
  // The script answers mrNo whenever No is offered. After it is cleared, the backend picks its own
  // answer, expected here to be Retry.
  headless->SetDialogScript([](const ui::Recorded& d) { return d.buttons.Contains(mbNo) ? mrNo : mrOk; });
  EXPECT_EQ(MessageDlg("Delete?", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  headless->SetDialogScript(nullptr);
  EXPECT_EQ(MessageDlg("Retry?", mtWarning, {mbCancel, mbRetry}, 0), mrRetry);
  ShowMessage("Saved");
  // MessageBox with MB_ICONHAND is recorded as a message dialog of type mtError, the fourth
  // record.
  EXPECT_EQ(MessageBox("Mail failed", "Error", MB_OK | MB_ICONHAND), mrOk);
  MessageBeep(MB_ICONHAND);
  Dialog d(&owner);
  d.form->SetShowHint(true);
  d.ok->SetHint("Accept|Accepts the input");
  // The filter refuses hints for the cancel button and appends "!" to those it allows.
  struct HintFilter : TComponent {
    HintFilter() : TComponent(nullptr) {}
    void Show(String& s, bool& canShow, THintInfo& info) {
      canShow = info.HintControl->Name() != "btnCancel";
      s += "!";
    }
  } filter;
  Application()->SetOnShowHint(TShowHintEvent::Bind<&HintFilter::Show>(&filter));
  // The hint's part after "|" becomes Application()->Hint, and the part before it, with the
  // filter's "!", is what the backend records.
  EXPECT_TRUE(Application()->ActivateHint(d.ok));
  EXPECT_EQ(Application()->Hint(), "Accepts the input");
  d.cancel->SetHint("Cancel");
  // The filter refuses it, so ActivateHint returns false and no hint is recorded.
  EXPECT_FALSE(Application()->ActivateHint(d.cancel));
  // The filter is cleared before the local object is destroyed.
  Application()->SetOnShowHint(nullptr);

  using K = ui::Recorded::Kind;
  EXPECT_EQ(headless->Texts(K::MessageDialog), (std::vector<String>{"Delete?", "Retry?", "Saved", "Mail failed"}));
  EXPECT_EQ(headless->Records()[0].caption, "Confirmation");
  EXPECT_EQ(headless->Records()[3].type, mtError);
  EXPECT_EQ(headless->Texts(K::Hint), (std::vector<String>{"Accept!"}));
  ASSERT_EQ(headless->Texts(K::Beep).size(), 1u);
}

TEST_F(FormsTest, ScreenSizeCaptureStockIconsAndDevices) {
  headless->SetScreenSize(800, 600);
  EXPECT_EQ(Screen()->Width(), 800);
  EXPECT_EQ(Screen()->Height(), 600);
  TBitmap shot;
  shot.SetSize(5, 5);
  shot.Canvas()->SetPixel(1, 1, clWhite);
  // The capture resizes the bitmap to the screen size in 32-bit format and overwrites the white
  // pixel with the backend's black screen.
  ui::Current().CaptureScreen(shot);
  EXPECT_EQ(shot.Width(), 800);
  EXPECT_EQ(shot.PixelFormat(), pf32bit);
  EXPECT_EQ(shot.Canvas()->Pixel(1, 1), clBlack);
  EXPECT_NE(LoadIconW(0, IDI_HAND), 0u);
  // A stock id gives a non-zero icon handle, while id 1 gives 0.
  EXPECT_EQ(LoadIconW(0, 1), 0u);
  EXPECT_TRUE(ui::Current().DisplayDevices().empty());
  TForm form(nullptr);
  form.Icon()->SetHandle(LoadIconW(0, IDI_HAND));
  TImage image(nullptr);
  // Assigning the form's icon to the picture keeps the same handle.
  image.Picture()->Assign(form.Icon());
  EXPECT_EQ(image.Picture()->Icon()->Handle(), LoadIconW(0, IDI_HAND));
}

TEST_F(FormsTest, CloseFreeReleasesTheFormThroughTheLoop) {
  auto* form = new TForm(nullptr);
  struct Closer : TComponent {
    Closer() : TComponent(nullptr) {}
    void Close(TObject*, TCloseAction& a) { a = caFree; }
  } closer;
  form->SetOnClose(TCloseEvent::Bind<&Closer::Close>(&closer));
  form->Show();
  const int before = Screen()->CustomFormCount();
  // With caFree, Close hides the form at once; it is freed only when the loop processes messages,
  // which lowers the form count by one.
  form->Close();
  EXPECT_FALSE(form->Visible());
  Application()->ProcessMessages();
  EXPECT_EQ(Screen()->CustomFormCount(), before - 1);
}

}  // namespace
}  // namespace vozez
