// Mail and web delivery of the log components, end to end against stand-ins
// for xdg-email, sendmail and xdg-open.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "../platform/MailStandIn.h"
#include "LogTestUtil.h"
#include "host/ui/Headless.h"
#include "logcore/LogBase.h"
#include "platform/Mail.h"

namespace vozez {
namespace {

using mailtest::Parsed;
namespace fs = std::filesystem;

TEST(SplitRecipientsTest, SeparatorsClassesAndEmptyItems) {
  struct Row {
    const char* text;
    std::vector<TQZLRecipient> expected;
  };
  // Items split at ';' and ','. A leading "cc:" or "bcc:" in any letter case gives class 2 or 3;
  // anything else is class 1. A trailing separator adds no item, but leading and inner empty items
  // stay. Blanks are kept, a prefix after a blank is not recognized, and "to:" or a bare "BCC"
  // stay plain names.
  const Row rows[] = {
      {"sales;cc:support,BCC:audit", {{1, "sales"}, {2, "support"}, {3, "audit"}}},
      {"", {}},
      {"a;", {{1, "a"}}},
      {"a;;b", {{1, "a"}, {1, ""}, {1, "b"}}},
      {";a", {{1, ""}, {1, "a"}}},
      {",", {{1, ""}}},
      {"a, b", {{1, "a"}, {1, " b"}}},
      {"Cc: x", {{2, " x"}}},
      {"bCc:y;cC:z", {{3, "y"}, {2, "z"}}},
      {" cc:x", {{1, " cc:x"}}},
      {"cc:", {{2, ""}}},
      {"to:x", {{1, "to:x"}}},
      {"BCC", {{1, "BCC"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(SplitRecipients(row.text), row.expected);
  }
}

TEST(MAPIErrorDescriptionTest, EveryCodeAndTheUnknownOnes) {
  // Codes 1 to 26, except 7, have a text. 0, 7, negatives and 27 upward fall back to "Unknown
  // Error Code: " with the number. The smallest int is written as -2147483647 - 1 because
  // 2147483648 is not an int literal.
  const std::pair<int, const char*> rows[] = {
      {1, "User cancelled request"},      {2, "General MAPI failure"},      {3, "Logon failure"},
      {4, "Disk full"},                   {5, "Insufficient memory"},       {6, "Access denied"},
      {8, "Too many sessions"},           {9, "Too many files open"},       {10, "Too many recipients"},
      {11, "Attachment not found"},       {12, "Failed to open attachment"}, {13, "Failed to write attachment"},
      {14, "Unknown recipient"},          {15, "Invalid recipient type"},   {16, "No messages"},
      {17, "Invalid message"},            {18, "Text too large."},          {19, "Invalid session"},
      {20, "Type not supported"},         {21, "Ambiguous recipient"},      {22, "Message in use"},
      {23, "Network failure"},            {24, "Invalid edit fields"},      {25, "Invalid recipients"},
      {26, "Not supported"},              {0, "Unknown Error Code: 0"},     {7, "Unknown Error Code: 7"},
      {-1, "Unknown Error Code: -1"},     {27, "Unknown Error Code: 27"},   {-2147483647 - 1, "Unknown Error Code: -2147483648"},
  };
  TQZLogBase log(nullptr);
  for (const auto& [code, text] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(log.MAPIErrorDescription(code), text);
  }
}

class LogMailTest : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Message dialogs go into the headless backend's records instead of onto a screen, with echo
    // turned off.
    headless_ = &ui::InstallHeadless();
    headless_->SetEcho(false);
    // The log is named relatively; a later test expects it to resolve to PathOf("app.log").
    log_.SetLogFile("app.log");
    testutil::Spit(PathOf("app.log"), "the log\n");
    // The recipients use all three classes, so To, Cc and Bcc each get one address.
    log_.SendTo()->SetEMail("sales@example.com;cc:support@example.com,BCC:audit@example.com");
    log_.SendTo()->SetEMailSubject("Crash");
  }
  void TearDown() override {
    // Unsets the current UI that SetUp installed.
    ui::SetCurrent(nullptr);
    TempDirTest::TearDown();
  }
  std::vector<String> Dialogs() const { return headless_->Texts(ui::Recorded::Kind::MessageDialog); }
  /// The screenshots left in the temporary folder.
  std::vector<std::string> Screenshots() const {
    std::vector<std::string> left;
    for (const std::string& f : env_.TmpFiles())
      if (f.rfind("QZL", 0) == 0) left.push_back(f);
    return left;
  }

  mailtest::StandIns env_;
  ui::HeadlessBackend* headless_ = nullptr;
  TQZLogBase log_{nullptr};
};

TEST_F(LogMailTest, SendmailCarriesScreenshotLogAndFurtherFilesInOrderWithTheBody) {
  // Without opening the mail first, the message goes to sendmail with "-t -oi" and a complete MIME
  // message on stdin.
  log_.SendTo()->SetEMailOpenBeforeSend(false);
  log_.SendTo()->SetAttachLog(true);
  testutil::Spit(PathOf("extra.txt"), "extra");
  log_.SendTo()->AdditionalFiles()->Add("extra.txt");
  log_.SendLogByMail();
  EXPECT_TRUE(Dialogs().empty());
  EXPECT_EQ(env_.Args("sendmail"), (std::vector<std::string>{"-t", "-oi"}));
  const Parsed p = mailtest::ParseMime(env_.StdinPath("sendmail"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.subject, "Crash");
  EXPECT_EQ(p.to, (std::vector<std::string>{"sales@example.com"}));
  EXPECT_EQ(p.cc, (std::vector<std::string>{"support@example.com"}));
  EXPECT_EQ(p.bcc, (std::vector<std::string>{"audit@example.com"}));
  // The expected body is the default template with the first %s replaced by the recipients text
  // and the second by the log name. CRLF is turned into LF, as the parser returns it.
  String body = TQZLSendTo::kDefaultEMailBody;
  body.replace(body.find("%s"), 2, log_.SendTo()->EMail());
  body.replace(body.find("%s"), 2, "app.log");
  body = std::regex_replace(body, std::regex("\r\n"), "\n");
  EXPECT_EQ(p.body, body);
  // The order is screenshot, log, then further files; the screenshot is a BMP whose data starts
  // with "BM".
  ASSERT_EQ(p.attachments.size(), 3u);
  EXPECT_TRUE(std::regex_match(p.attachments[0].name, std::regex("QZL[0-9A-F]{1,4}\\.bmp")))
      << p.attachments[0].name;
  EXPECT_EQ(p.attachments[0].type, "image/bmp");
  EXPECT_EQ(p.attachments[0].bytes.substr(0, 2), "BM");
  EXPECT_EQ(p.attachments[1].name, "app.log");
  EXPECT_EQ(p.attachments[1].bytes, "the log\n");
  EXPECT_EQ(p.attachments[2].name, "extra.txt");
  EXPECT_EQ(p.attachments[2].bytes, "extra");
  // The temporary screenshot is gone after sendmail ran.
  EXPECT_TRUE(Screenshots().empty());
}

TEST_F(LogMailTest, TheMailClientGetsAbsoluteNamesAndAKeptScreenshot) {
  log_.SendTo()->SetAttachLog(true);
  log_.SendLogByMail();
  EXPECT_TRUE(Dialogs().empty());
  const std::vector<std::string> args = env_.Args("xdg-email");
  std::vector<std::string> attached;
  // xdg-email gets each attachment after "--attach"; only the screenshot and the log are attached
  // here.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--attach") attached.push_back(args[i + 1]);
  ASSERT_EQ(attached.size(), 2u);
  std::string folder;
  ASSERT_EQ(platform::MailKeepFolder(folder), 0);
  // The screenshot sits in the keep folder instead of the temporary folder, so it still exists
  // when the mail client reads it.
  EXPECT_EQ(fs::path(attached[0]).parent_path(), fs::path(folder));
  EXPECT_TRUE(fs::exists(attached[0])) << "the client reads it after xdg-email returned";
  EXPECT_EQ(attached[1], PathOf("app.log"));
  EXPECT_TRUE(Screenshots().empty());
  // Only the To address goes into the mailto: link.
  EXPECT_EQ(args.back(), "mailto:sales@example.com");
}

TEST_F(LogMailTest, FailuresAreShownByTextAndLeaveNoScreenshot) {
  struct Row {
    const char* what;
    std::function<void(mailtest::StandIns&, TQZLogBase&)> arrange;
    bool dialog;
    const char* text;
    const char* calledTool;
  };
  // sendmail's exit 67 and xdg-email's exit 3 are shown as MAPI texts. A missing xdg-email gives
  // "Not supported" without any call. A missing attachment stops the send before any tool runs.
  const Row rows[] = {
      {"failing sendmail", [](auto& env, auto&) { env.SetExit("sendmail", 67); }, false, "Unknown recipient",
       "sendmail"},
      {"failing xdg-email", [](auto& env, auto&) { env.SetExit("xdg-email", 3); }, true, "Not supported",
       "xdg-email"},
      {"no xdg-email", [](auto& env, auto&) { env.OnlyStandInsOnPath(); env.Remove("xdg-email"); }, true,
       "Not supported", nullptr},
      {"vanished attachment", [](auto&, auto& log) { log.SendTo()->AdditionalFiles()->Add("gone.txt"); }, false,
       "Attachment not found", nullptr},
      {"vanished log", [](auto&, auto& log) { log.SetLogFile("nolog.log"); log.SendTo()->SetAttachLog(true); },
       true, "Attachment not found", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    mailtest::StandIns env;
    TQZLogBase log(nullptr);
    log.SendTo()->SetEMailOpenBeforeSend(row.dialog);
    row.arrange(env, log);
    headless_->ClearRecords();
    log.SendLogByMail();
    // Exactly one error dialog, with only an OK button, is shown whichever path failed.
    ASSERT_EQ(headless_->Records().size(), 1u);
    const ui::Recorded& shown = headless_->Records()[0];
    EXPECT_EQ(shown.kind, ui::Recorded::Kind::MessageDialog);
    EXPECT_EQ(shown.text, row.text);
    EXPECT_EQ(shown.type, mtError);
    EXPECT_EQ(shown.buttons, TMsgDlgButtons{mbOK});
    EXPECT_EQ(env.Called("xdg-email") || env.Called("sendmail"), row.calledTool != nullptr);
    // No failing case leaves a screenshot in the temporary folder.
    for (const std::string& f : env.TmpFiles()) EXPECT_NE(f.rfind("QZL", 0), 0u) << f;
  }
}

TEST_F(LogMailTest, ABodyTheFormatterRejectsRaisesAndLeavesNoScreenshot) {
  // "100% sure" has an invalid conversion, "%d" needs an integer, and "%s %s %s" asks for three
  // strings where only two are given. Each throws EConvertError before any screenshot, dialog or
  // mail client call.
  for (const char* body : {"100% sure", "%d", "%s %s %s"}) {
    SCOPED_TRACE(body);
    log_.SendTo()->SetEMailBody(body);
    EXPECT_THROW(log_.SendLogByMail(), EConvertError);
    EXPECT_TRUE(Screenshots().empty());
    EXPECT_FALSE(env_.Called("xdg-email"));
    EXPECT_TRUE(Dialogs().empty());
  }
  // "%%" yields one percent sign, and the two %s take the recipients text and the log name.
  log_.SendTo()->SetEMailBody("100%% sure, to %s about %s");
  log_.SendTo()->SetEMailOpenBeforeSend(false);
  log_.SendLogByMail();
  EXPECT_EQ(mailtest::ParseMime(env_.StdinPath("sendmail")).body,
            "100% sure, to " + log_.SendTo()->EMail() + " about app.log");
}

TEST_F(LogMailTest, AJpegScreenshotRaisesBeforeAnythingIsSent) {
  log_.SendTo()->SetScreenshotFormat(sfJpeg);
  // The JPEG format throws before any screenshot is left or any tool is called.
  EXPECT_THROW(log_.SendLogByMail(), Exception);
  EXPECT_TRUE(Screenshots().empty());
  EXPECT_FALSE(env_.Called("xdg-email"));
}

TEST_F(LogMailTest, WithoutScreenshotTheLogIsTheFirstAttachment) {
  log_.SendTo()->SetAttachScreenShot(false);
  log_.SendTo()->SetAttachLog(true);
  // An empty address gives a mail with no To recipient.
  log_.SendTo()->SetEMail("");
  log_.SendTo()->SetEMailOpenBeforeSend(false);
  log_.SendLogByMail();
  const Parsed p = mailtest::ParseMime(env_.StdinPath("sendmail"));
  ASSERT_EQ(p.attachments.size(), 1u) << p.error;
  EXPECT_EQ(p.attachments[0].name, "app.log");
  EXPECT_TRUE(p.to.empty());
  // "the log\n" is 8 bytes, so attaching leaves the log file unchanged.
  EXPECT_EQ(fs::file_size(PathOf("app.log")), 8u);
}

TEST_F(LogMailTest, SendLogByWWWOpensTheAddressDetached) {
  log_.SendTo()->SetWWW("https://example.com/support?id=1&x=2");
  log_.SendLogByWWW();  // returns while the stand-in still waits for "go"
  env_.Go();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!env_.Called("xdg-open") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The address arrives as one argument, with '?' and '&' intact.
  EXPECT_EQ(env_.Args("xdg-open"), (std::vector<std::string>{"https://example.com/support?id=1&x=2"}));
  EXPECT_TRUE(Dialogs().empty());
}

}  // namespace
}  // namespace vozez
