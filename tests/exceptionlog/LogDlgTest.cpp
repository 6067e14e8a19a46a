// The error dialog: its layout from the embedded form resource, what the
// exception log's options show, and the two actions, driven through the
// headless backend's modal scripts and the mail tool stand-ins.
#include "exceptionlog/LogDlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../platform/MailStandIn.h"
#include "exceptionlog/LogError.h"
#include "host/Messages.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

namespace fs = std::filesystem;

// The exception is thrown and then handed to the application's handler from inside the catch,
// while it is still current. This is how an unhandled exception reaches the log and its dialog.
template <class E>
void RaiseUnhandled(E e) {
  try {
    throw e;
  } catch (...) {
    Application()->HandleException(nullptr);
  }
}

class ErrorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &ui::InstallHeadless();
    backend_->SetEcho(false);
    // The application handler is cleared in both SetUp and TearDown, so no test inherits one.
    Application()->SetOnException(nullptr);
    log_ = std::make_unique<TQZExceptionLog>(nullptr);
    log_->SetLogFile(env_.Root() + "/errors.log");
    log_->SetActive(true);
    log_->SendTo()->SetEMail("support@example.com");
    log_->SendTo()->SetEMailOpenBeforeSend(false);
  }
  void TearDown() override {
    log_.reset();
    Application()->SetOnException(nullptr);
    ui::SetCurrent(nullptr);
  }
  /// Raises `message` through the application with `script` acting on the
  /// dialog; returns the number of dialogs shown.
  int Show(const std::function<void(TfrmVOZezErrorDialog&)>& script, const String& message = "Boom") {
    int shown = 0;
    // The script runs for each modal form the backend shows. The cast checks that the form is the
    // error dialog; a failed ASSERT only leaves the lambda. The counter records how many dialogs
    // appeared.
    backend_->SetModalScript([&](TCustomForm& form) {
      auto* dialog = dynamic_cast<TfrmVOZezErrorDialog*>(&form);
      ASSERT_NE(dialog, nullptr);
      ++shown;
      script(*dialog);
    });
    RaiseUnhandled(Exception(message));
    // Cleared at once, because the lambda captures the local counter and the script by reference,
    // and both end with this call.
    backend_->SetModalScript(nullptr);
    return shown;
  }
  // Messages recorded as Exception kind are the standard exception display, which appears when an
  // action raises.
  std::vector<String> StandardMessages() const { return backend_->Texts(ui::Recorded::Kind::Exception); }

  mailtest::StandIns env_;
  ui::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<TQZExceptionLog> log_;
};

// The dialog is built without being shown, so these are the resource values before the log adjusts
// them. The checkbox spans 210 to 227 vertically, below the 210 client height, so it lies outside
// the visible area until the height grows.
TEST_F(ErrorDialogTest, LayoutComesFromTheEmbeddedFormResource) {
  TfrmVOZezErrorDialog dialog(nullptr);
  EXPECT_EQ(dialog.Name(), "frmVOZezErrorDialog");
  EXPECT_EQ(dialog.ClientWidth(), 492);
  EXPECT_EQ(dialog.ClientHeight(), 210);
  EXPECT_EQ(dialog.BorderStyle(), bsDialog);
  EXPECT_EQ(dialog.Position(), poScreenCenter);
  EXPECT_TRUE(dialog.ShowHint());
  EXPECT_EQ(dialog.Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(dialog.Font()->Height(), -11);
  EXPECT_EQ(dialog.Caption(), "");
  struct Row {
    TControl* control;
    TWinControl* parent;
    TRect bounds;
    int tabOrder;  // -1: not a windowed control
    bool visible;
  };
  // A tab order of -1 marks a graphic control, so no cast to TWinControl is tried for it.
  const Row rows[] = {
      {dialog.btnClose, &dialog, {408, 180, 483, 205}, 0, true},
      {dialog.btnEmail, &dialog, {8, 180, 133, 205}, 2, false},
      {dialog.cbAttachScreenshot, &dialog, {8, 210, 258, 227}, 1, false},
      {dialog.btnGoWEB, &dialog, {138, 180, 263, 205}, 3, false},
      {dialog.pnlHeader, &dialog, {0, 0, 492, 100}, 4, true},
      {dialog.imgError, dialog.pnlHeader, {10, 10, 42, 42}, -1, true},
      {dialog.lblHeader, dialog.pnlHeader, {56, 3, 481, 73}, -1, true},
      {dialog.gbExceptionReason, &dialog, {9, 104, 482, 177}, 5, true},
      {dialog.lblErrorText, dialog.gbExceptionReason, {7, 17, 467, 67}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control->Name());
    EXPECT_EQ(row.control->Parent(), row.parent);
    EXPECT_EQ(row.control->BoundsRect(), row.bounds);
    EXPECT_EQ(row.control->Visible(), row.visible);
    if (row.tabOrder >= 0) {
      EXPECT_EQ(dynamic_cast<TWinControl*>(row.control)->TabOrder(), row.tabOrder);
    }
  }
  EXPECT_EQ(dialog.lblProductSite->Parent(), dialog.pnlHeader);
  EXPECT_EQ(dialog.lblProductSite->Left(), 56);
  EXPECT_EQ(dialog.lblProductSite->Top(), 80);
  EXPECT_EQ(dialog.lblProductSite->Cursor(), crHandPoint);
  EXPECT_EQ(dialog.lblProductSite->Font()->Color(), clBlue);
  EXPECT_TRUE(dialog.lblProductSite->Font()->Style().Contains(fsUnderline));
  EXPECT_TRUE(dialog.btnClose->Default());
  EXPECT_TRUE(dialog.btnClose->Cancel());
  EXPECT_EQ(dialog.btnClose->ModalResult(), mrOk);
  EXPECT_FALSE(dialog.cbAttachScreenshot->Checked());
  EXPECT_TRUE(dialog.lblErrorText->ReadOnly());
  EXPECT_EQ(dialog.lblErrorText->ScrollBars(), ssVertical);
  EXPECT_EQ(dialog.pnlHeader->Color(), clHighlightText);
  EXPECT_EQ(dialog.pnlHeader->BevelOuter(), bvNone);
  EXPECT_TRUE(dialog.imgError->Center());
  EXPECT_FALSE(dialog.lblHeader->AutoSize());
  EXPECT_TRUE(dialog.lblHeader->WordWrap());
  EXPECT_TRUE(dialog.lblHeader->Transparent());
}

TEST_F(ErrorDialogTest, CaptionsIconAndMessage) {
  // The message holds CR LF, and the memo shows it as two lines.
  log_->SetOptions({laShowSendEMail, laShowSupportLink, laShowSourceLine});
  const int shown = Show(
      [](TfrmVOZezErrorDialog& d) {
        EXPECT_EQ(d.Caption(), "Error");
        EXPECT_EQ(d.btnClose->Caption(), "&Close");
        EXPECT_EQ(d.lblHeader->Caption(),
                  "A crash has been detected\r\n\r\nTo help the development process, this program will try and "
                  "gather the information about the crash, andthe state of your machine at the time of the crash. "
                  "This data can then be sent to product support or saved to a file.");
        EXPECT_EQ(d.gbExceptionReason->Caption(), " Exception Reason ");
        EXPECT_EQ(d.btnEmail->Caption(), "Email to author");
        EXPECT_EQ(d.cbAttachScreenshot->Caption(), "to attach screenshot");
        EXPECT_EQ(d.btnGoWEB->Caption(), "Support homepage");
        EXPECT_NE(d.Icon()->Handle(), 0u);
        // The dialog icon is the system hand icon, and the image shows the same handle.
        EXPECT_EQ(d.Icon()->Handle(), LoadIconW(0, IDI_HAND));
        EXPECT_EQ(d.imgError->Picture()->Icon()->Handle(), d.Icon()->Handle());
        // No map file resolved the address: the message alone, line by line.
        EXPECT_EQ(d.lblErrorText->Lines()->Count(), 2);
        EXPECT_EQ((*d.lblErrorText->Lines())[0], "first line");
        EXPECT_EQ((*d.lblErrorText->Lines())[1], "second line");
        d.btnClose->Click();
      },
      "first line\r\nsecond line");
  EXPECT_EQ(shown, 1);
  // Closing normally shows no standard exception message.
  EXPECT_TRUE(StandardMessages().empty());
}

// The rows show these rules. The email button needs laShowSendEMail and doEmail, and the checkbox
// needs laShowSendEMail and doScreenshot. The height is 232 exactly when the checkbox shows and
// 210 otherwise. The web button needs laShowSupportLink and doWeb, and moves to left 8 when it
// shows without laShowSendEMail. The link shows WWW only with laShowSupportLink and a non-empty
// address.
TEST_F(ErrorDialogTest, OptionsDecideControlsPlacementAndHeight) {
  struct Row {
    const char* what;
    TQZLAOptions options;
    TQZLDialogOptions send;
    const char* www;
    bool email, screenshot, web;
    int webLeft;
    const char* link;
    int height;
  };
  const TQZLAOptions both{laShowSendEMail, laShowSupportLink};
  const TQZLDialogOptions all{doScreenshot, doEmail, doWeb};
  const Row rows[] = {
      {"defaults", both, all, "", true, true, true, 138, "", 232},
      {"no doEmail", both, {doScreenshot, doWeb}, "", false, true, true, 138, "", 232},
      {"no doScreenshot", both, {doEmail, doWeb}, "", true, false, true, 138, "", 210},
      {"no laShowSendEMail", {laShowSupportLink}, all, "", false, false, true, 8, "", 210},
      {"no laShowSupportLink", {laShowSendEMail}, all, "https://x.example", true, true, false, 138, "", 232},
      {"link without doWeb", both, {doScreenshot, doEmail}, "https://x.example", true, true, false, 138,
       "https://x.example", 232},
      {"link and button", both, all, "https://x.example", true, true, true, 138, "https://x.example", 232},
      {"nothing offered", {}, all, "https://x.example", false, false, false, 138, "", 210},
      {"no send options", both, {}, "", false, false, false, 138, "", 210},
      {"web alone", {laShowSupportLink}, {doWeb}, "", false, false, true, 8, "", 210},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_->SetOptions(row.options);
    log_->SendTo()->SetOptions(row.send);
    log_->SendTo()->SetWWW(row.www);
    // AttachScreenShot is true in every row, yet the checkbox must start unticked.
    log_->SendTo()->SetAttachScreenShot(true);
    Show([&](TfrmVOZezErrorDialog& d) {
      EXPECT_EQ(d.btnEmail->Visible(), row.email);
      EXPECT_EQ(d.cbAttachScreenshot->Visible(), row.screenshot);
      EXPECT_FALSE(d.cbAttachScreenshot->Checked()) << "starts unticked whatever AttachScreenShot holds";
      EXPECT_EQ(d.btnGoWEB->Visible(), row.web);
      EXPECT_EQ(d.btnGoWEB->Left(), row.webLeft);
      EXPECT_EQ(d.btnEmail->Left(), 8);
      EXPECT_EQ(d.lblProductSite->Caption(), row.link);
      EXPECT_EQ(d.lblProductSite->Hint(), *row.link ? "Support homepage" : "");
      EXPECT_EQ(d.ClientHeight(), row.height);
      EXPECT_TRUE(d.btnClose->Visible());
    });
  }
}

// The tick, not the stored AttachScreenShot, decides the attachment. A hidden checkbox adds none
// even when ticked. The stored value must be the same after the send.
TEST_F(ErrorDialogTest, TheCheckBoxDecidesTheScreenshotAndTheSettingComesBack) {
  struct Row {
    const char* what;
    bool stored, tick;
    TQZLDialogOptions send;
    bool attached;
  };
  const Row rows[] = {
      {"ticked", false, true, {doScreenshot, doEmail}, true},
      {"unticked", true, false, {doScreenshot, doEmail}, false},
      {"ticked but hidden", true, true, {doEmail}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_->SendTo()->SetAttachScreenShot(row.stored);
    log_->SendTo()->SetOptions(row.send);
    fs::remove(env_.StdinPath("sendmail"));
    Show([&](TfrmVOZezErrorDialog& d) {
      d.cbAttachScreenshot->SetChecked(row.tick);
      d.btnEmail->Click();
      // Sending leaves the dialog open. Escape then triggers btnClose, the Cancel button with
      // ModalResult mrOk.
      EXPECT_EQ(d.ModalResult(), mrNone) << "the dialog stays open";
      d.PressKey(VK_ESCAPE);
    });
    const mailtest::Parsed p = mailtest::ParseMime(env_.StdinPath("sendmail"));
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.to, (std::vector<std::string>{"support@example.com"}));
    EXPECT_EQ(p.attachments.size(), row.attached ? 1u : 0u);
    EXPECT_EQ(log_->SendTo()->AttachScreenShot(), row.stored);
    EXPECT_TRUE(StandardMessages().empty());
  }
}

// With a JPEG format, asking for the screenshot raises. Each of the two clicks must give one
// standard message, leave the dialog open and send nothing.
TEST_F(ErrorDialogTest, AFailingSendIsShownTheStandardWayAndTheDialogStaysOpen) {
  log_->SendTo()->SetAttachScreenShot(false);
  log_->SendTo()->SetScreenshotFormat(sfJpeg);  // raises once a screenshot is wanted
  int clicks = 0;
  Show([&](TfrmVOZezErrorDialog& d) {
    d.cbAttachScreenshot->SetChecked(true);
    for (int i = 0; i < 2; ++i) {
      d.btnEmail->Click();
      ++clicks;
      EXPECT_EQ(d.ModalResult(), mrNone);
    }
    d.PressKey(VK_ESCAPE);
  });
  EXPECT_EQ(clicks, 2);
  // One identical message per click, so two in all.
  EXPECT_EQ(StandardMessages(), (std::vector<String>(2, String(kJpegNotSupported) + "")));
  // The stored setting is put back even though the send raised.
  EXPECT_FALSE(log_->SendTo()->AttachScreenShot()) << "put back also when the send raised";
  EXPECT_FALSE(env_.Called("sendmail"));
  const auto& records = backend_->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().kind, ui::Recorded::Kind::ModalForm);
  // The last record is the dialog closing through Escape, with btnClose's mrOk.
  EXPECT_EQ(records.back().result, mrOk);

  // The handling goes on as usual afterwards.
  EXPECT_EQ(Show([](TfrmVOZezErrorDialog&) {}), 1);
}

// Both the button and the link pass WWW unchanged, query string included, as the only argument to
// xdg-open.
TEST_F(ErrorDialogTest, TheSupportButtonAndLinkOpenTheAddress) {
  log_->SendTo()->SetWWW("https://support.example/a?b=1");
  for (const char* control : {"btnGoWEB", "lblProductSite"}) {
    SCOPED_TRACE(control);
    fs::remove_all(env_.Root() + "/bin/rec");
    fs::create_directories(env_.Root() + "/bin/rec");
    Show([&](TfrmVOZezErrorDialog& d) { dynamic_cast<TControl*>(d.FindComponent(control))->Click(); });
    env_.Go();
    // The call is polled for, up to 20 seconds, instead of being checked right after the click.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!env_.Called("xdg-open") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(env_.Args("xdg-open"), (std::vector<std::string>{"https://support.example/a?b=1"}));
  }
}

// With no script, the backend closes the dialog by itself and records one modal form with its name
// and caption.
TEST_F(ErrorDialogTest, WithoutAScriptTheDialogClosesAndUnassignedActionsDoNothing) {
  backend_->SetModalScript(nullptr);
  RaiseUnhandled(Exception("unattended"));
  const auto& records = backend_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, ui::Recorded::Kind::ModalForm);
  EXPECT_EQ(records[0].text, "frmVOZezErrorDialog");
  EXPECT_EQ(records[0].caption, "Error");

  // This dialog was not shown by the log, so it has no actions assigned. Clicking launches no mail
  // tool and records nothing new.
  TfrmVOZezErrorDialog bare(nullptr);
  bare.btnEmail->Click();
  bare.btnGoWEB->Click();
  EXPECT_FALSE(env_.Called("sendmail"));
  EXPECT_FALSE(env_.Called("xdg-email"));
  EXPECT_EQ(backend_->Records().size(), 1u);
}

}  // namespace
}  // namespace vozez
