// Forms read from text form files: nested controls, published properties of
// every control class, and click handlers bound by name.
#include <gtest/gtest.h>

#include "host/ExtCtrls.h"
#include "host/Forms.h"
#include "host/Resources.h"
#include "host/StdCtrls.h"
#include "host/Streaming.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// A form subclass whose btnGoClick handler appends the sender's Name to clicks, so tests can see
// which control fired and in what order. Both btnGo and lblLink reach it through "OnClick =
// btnGoClick" in the form text.
class TLoadedForm : public TForm {
  VOZEZ_CLASS(TLoadedForm, TForm)
 public:
  explicit TLoadedForm(TComponent* owner) : TForm(owner) {}
  void btnGoClick(TObject* sender) { clicks.push_back(static_cast<TComponent*>(sender)->Name()); }
  std::vector<String> clicks;
};

// The class info is built once, as a function-local static, with TForm's info as its parent. Its
// only method entry is registered under the name "btnGoClick", and the OnClick lines of the form
// text are resolved against that name. SetUp registers this info before any text is read.
const TClassInfo& TLoadedForm::StaticClass() {
  using P = TProp<TLoadedForm>;
  static const TClassInfo info("TLoadedForm", &TForm::StaticClass(), Constructor<TLoadedForm>(), nullptr, {},
                               {P::Method<TNotifyEvent, &TLoadedForm::btnGoClick>("btnGoClick")});
  return info;
}

// Each object...end block nested inside another becomes a child control of that block's object:
// imgError and lblLink belong to pnlHeader, and memo belongs to gbReason. Colours and the cursor
// are written as raw integers. The TabOrder values deliberately differ from declaration order, so
// the test can check they are kept as read.
constexpr const char* kFormText = R"(object frmLoaded: TLoadedForm
  Left = 200
  Top = 108
  ParentFont = False
  Font.Color = -2147483640
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  ShowHint = True
  BorderStyle = bsDialog
  ClientHeight = 210
  ClientWidth = 492
  Position = poScreenCenter
  object btnClose: TButton
    Left = 408
    Top = 180
    Width = 75
    Height = 25
    TabOrder = 0
    Cancel = True
    Caption = '&Close'
    Default = True
    ModalResult = 1
  end
  object btnGo: TButton
    Left = 138
    Top = 180
    Width = 125
    Height = 25
    TabOrder = 2
    Caption = 'Support homepage'
    OnClick = btnGoClick
  end
  object cbAttach: TCheckBox
    Left = 8
    Top = 210
    Width = 250
    Height = 17
    TabOrder = 1
    Visible = False
  end
  object pnlHeader: TPanel
    Width = 100
    Height = 100
    Align = alTop
    Color = -2147483634
    TabOrder = 3
    BevelOuter = bvNone
    object imgError: TImage
      Left = 10
      Top = 10
      Width = 32
      Height = 32
      Center = True
    end
    object lblLink: TLabel
      Left = 56
      Top = 80
      Width = 3
      Height = 13
      Cursor = -21
      ParentFont = False
      Font.Color = 16711680
      Font.Height = -11
      Font.Name = 'MS Sans Serif'
      Font.Style = [fsUnderline]
      Caption = 'www'
      OnClick = btnGoClick
    end
  end
  object gbReason: TGroupBox
    Left = 9
    Top = 104
    Width = 473
    Height = 73
    TabOrder = 4
    Caption = ' Exception Reason '
    object memo: TMemo
      Left = 7
      Top = 17
      Width = 460
      Height = 50
      ParentColor = True
      BorderStyle = bsNone
      Lines = (
        'first line'
        'second line')
      ReadOnly = True
      ScrollBars = ssVertical
    end
  end
end
)";

// Every test starts from a fresh form that SetUp reads from kFormText into the fixture's own
// TLoadedForm instance.
class FormsStreamingTest : public ::testing::Test {
 protected:
  // The order of steps matters: the class is registered before the text that names it is read. The
  // headless backend is installed with echo off, so the modal dialogs shown by the tests print
  // nothing.
  void SetUp() override {
    RegisterClass(&TLoadedForm::StaticClass());
    headless = &ui::InstallHeadless();
    headless->SetEcho(false);
    ReadComponentFromText(kFormText, &form);
  }
  ui::HeadlessBackend* headless = nullptr;
  // The form is created with no owner. ReadComponentFromText fills this existing instance rather
  // than creating a new one.
  TLoadedForm form{nullptr};
  template <class T>
  T* Find(const char* name) {
    // The lookup goes through the form, even for controls nested in the panel or group box; the
    // tests expect the form to own all of them. A missing name or a wrong class records a
    // non-fatal failure naming the component and returns null.
    auto* c = dynamic_cast<T*>(form.FindComponent(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
};

TEST_F(FormsStreamingTest, NestedControlsAndPropertiesAreRead) {
  EXPECT_EQ(form.Name(), "frmLoaded");
  EXPECT_EQ(form.ClientWidth(), 492);
  EXPECT_EQ(form.ClientHeight(), 210);
  EXPECT_EQ(form.BorderStyle(), bsDialog);
  EXPECT_EQ(form.Font()->Name(), "MS Sans Serif");
  auto* panel = Find<TPanel>("pnlHeader");
  auto* label = Find<TLabel>("lblLink");
  auto* memo = Find<TMemo>("memo");
  auto* group = Find<TGroupBox>("gbReason");
  EXPECT_EQ(label->Parent(), panel);
  EXPECT_EQ(Find<TImage>("imgError")->Parent(), panel);
  EXPECT_EQ(memo->Parent(), group);
  // The text gives the panel a 100x100 size and no position. alTop then stretches it across the
  // 492-wide client area from (0, 0) and keeps its height of 100, giving {0, 0, 492, 100}.
  EXPECT_EQ(panel->BoundsRect(), (TRect{0, 0, 492, 100})) << "aligned to the top once loaded";
  EXPECT_EQ(panel->BevelOuter(), bvNone);
  EXPECT_EQ(label->Font()->Color(), clBlue);
  EXPECT_TRUE(label->Font()->Style().Contains(fsUnderline));
  EXPECT_EQ(label->Cursor(), crHandPoint);
  EXPECT_EQ(label->Height(), 13);
  // The stored Width of 3 is replaced once loading finishes, because the label resizes to fit its
  // caption.
  EXPECT_GT(label->Width(), 3) << "sized to its caption after loading";
  EXPECT_EQ(memo->Lines()->Count(), 2);
  // The memo sets ParentColor = True and takes gbReason's colour. It stores no font of its own, so
  // the expected font name comes through its parents.
  EXPECT_EQ(memo->Color(), group->Color()) << "the parent's colour";
  EXPECT_EQ(memo->Font()->Name(), "MS Sans Serif") << "the parent's font";
  EXPECT_EQ(memo->ScrollBars(), ssVertical);
  EXPECT_EQ(group->Caption(), " Exception Reason ");
  EXPECT_FALSE(Find<TCheckBox>("cbAttach")->Visible());
  EXPECT_EQ(Find<TButton>("btnGo")->TabOrder(), 2);
  EXPECT_EQ(Find<TCheckBox>("cbAttach")->TabOrder(), 1);
}

TEST_F(FormsStreamingTest, ClickHandlersAreBoundByNameAndKeysWork) {
  Find<TButton>("btnGo")->Click();
  Find<TLabel>("lblLink")->Click();
  EXPECT_EQ(form.clicks, (std::vector<String>{"btnGo", "lblLink"}));
  // For both Return and Escape, the modal script presses the key inside ShowModal. btnClose is
  // both Default and Cancel, and its ModalResult of 1 is expected to end the dialog with mrOk.
  // Position = poScreenCenter places the form horizontally centred each time it is shown.
  for (std::uint16_t key : {VK_RETURN, VK_ESCAPE}) {
    headless->SetModalScript([key](TCustomForm& f) { f.PressKey(key); });
    EXPECT_EQ(form.ShowModal(), mrOk) << "btnClose is default and cancel";
    EXPECT_EQ(form.Left(), (1024 - form.Width()) / 2) << "centred on the screen";
  }
  // When btnGo has the focus, Return clicks btnGo instead of the default button. The handler
  // therefore runs a third time, and the dialog is expected to close with mrCancel rather than
  // btnClose's mrOk.
  headless->SetModalScript([this](TCustomForm& f) {
    Find<TButton>("btnGo")->SetFocus();
    f.PressKey(VK_RETURN);  // the focused button, not the default one
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(form.clicks.size(), 3u);
}

TEST_F(FormsStreamingTest, FormEmbeddedAsResource) {
  // The same form text is registered as raw bytes under a resource name and then read into a
  // second form. OnClick is bound by name exactly as when reading from text.
  RegisterResource("TFRMLOADEDTEST", reinterpret_cast<const std::uint8_t*>(kFormText),
                   std::char_traits<char>::length(kFormText));
  TLoadedForm fromResource(nullptr);
  ReadComponentResource("TFRMLOADEDTEST", &fromResource);
  auto* go = dynamic_cast<TButton*>(fromResource.FindComponent("btnGo"));
  ASSERT_NE(go, nullptr);
  go->Click();
  EXPECT_EQ(fromResource.clicks, (std::vector<String>{"btnGo"}));
  EXPECT_EQ(Screen()->Forms(0) != nullptr, true);
  // Forms accepts indices 0 to FormCount - 1, so FormCount itself is one past the end and raises
  // EListError.
  EXPECT_THROW(Screen()->Forms(Screen()->FormCount()), EListError);
}

TEST_F(FormsStreamingTest, WrittenFormReadsBackTheSame) {
  // Writing, reading back into a new form and writing again must give identical text. The writer
  // must also leave out the form's outer size and any property still at its class default.
  const String text = WriteComponentToText(&form);
  TLoadedForm again(nullptr);
  ReadComponentFromText(text, &again);
  EXPECT_EQ(WriteComponentToText(&again), text);
  EXPECT_EQ(text.find("Width = 498"), String::npos) << "a form stores its client size only";
  EXPECT_EQ(text.find("TabStop"), String::npos) << "each class's own default is not stored";
}

}  // namespace
}  // namespace vozez
