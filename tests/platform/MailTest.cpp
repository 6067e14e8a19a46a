// The mail hand-off against stand-ins for xdg-email, sendmail and xdg-open
// that record what they got; messages read back by Python's email package.
#include "platform/Mail.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "MailStandIn.h"

namespace vozez::platform {
namespace {

using mailtest::Parsed;
using mailtest::StandIns;
namespace fs = std::filesystem;

// Every byte value, followed by a lone "." line and a line starting "From ", both of which mail
// transports can treat specially, so the attachment must come back byte for byte.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + "\r\n.\r\nFrom x\n";
}

// The subject and the second file name are non-ASCII UTF-8, the body has CRLF breaks and a lone
// "." line, and there are two TO recipients so their order can be checked. Both attachment files
// are written under Root() and are removed with it.
MailMessage Sample(const StandIns& env) {
  MailMessage m;
  m.Subject = "Crash report \xC3\xA9t\xC3\xA9";
  m.NoteText = "Line one\r\nLigne deux \xE2\x82\xAC\r\n.\r\nlast";
  m.Recipients = {{MAPI_TO, "sales@example.com", "sales@example.com"},
                  {MAPI_CC, "support@example.com", "support@example.com"},
                  {MAPI_BCC, "audit@example.com", "audit@example.com"},
                  {MAPI_TO, "Ann <ann@example.com>", "Ann <ann@example.com>"}};
  const std::string a = env.Root() + "/first.bin";
  const std::string b = env.Root() + "/r\xC3\xA9sum\xC3\xA9 log.txt";
  mailtest::WriteAll(a, AllBytes());
  mailtest::WriteAll(b, "second file\n");
  m.Attachments = {{a, "first.bin", false}, {b, "r\xC3\xA9sum\xC3\xA9 log.txt", false}};
  return m;
}

void ExpectSample(const Parsed& p) {
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.multipart);
  EXPECT_EQ(p.subject, "Crash report \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(p.to, (std::vector<std::string>{"sales@example.com", "ann@example.com"}));
  EXPECT_EQ(p.cc, (std::vector<std::string>{"support@example.com"}));
  EXPECT_EQ(p.bcc, (std::vector<std::string>{"audit@example.com"}));
  EXPECT_EQ(p.body, "Line one\nLigne deux \xE2\x82\xAC\n.\nlast");
  ASSERT_EQ(p.attachments.size(), 2u);
  EXPECT_EQ(p.attachments[0].name, "first.bin");
  EXPECT_EQ(p.attachments[0].type, "application/octet-stream");
  EXPECT_EQ(p.attachments[0].bytes, AllBytes());
  EXPECT_EQ(p.attachments[1].name, "r\xC3\xA9sum\xC3\xA9 log.txt");
  EXPECT_EQ(p.attachments[1].type, "text/plain");
  EXPECT_EQ(p.attachments[1].bytes, "second file\n");
}

// "-t" makes sendmail take the recipients from the headers, which is why BCC must be in the parsed
// message. "-oi" stops the lone "." line from ending the input.
TEST(MailTest, SendmailGetsOneMimeMessageWithRecipientsByClassAndAttachmentsInOrder) {
  StandIns env;
  ASSERT_EQ(SendMail(Sample(env), false), SUCCESS_SUCCESS);
  EXPECT_EQ(env.Args("sendmail"), (std::vector<std::string>{"-t", "-oi"}));
  EXPECT_FALSE(env.Called("xdg-email"));
  ExpectSample(mailtest::ParseMime(env.StdinPath("sendmail")));
}

// 300001 bytes, derived from the index so the content is not uniform. The same file is attached
// twice under two names, and both copies must arrive whole.
TEST(MailTest, ALargeAttachmentArrivesWhole) {
  StandIns env;
  std::string bytes;
  for (std::size_t i = 0; i < 300001; ++i) bytes += static_cast<char>((i * 7919) >> 3);
  const std::string path = env.Root() + "/large.bin";
  mailtest::WriteAll(path, bytes);
  MailMessage m;
  m.Attachments = {{path, "large.bin", false}, {path, "again.bin", false}};
  ASSERT_EQ(SendMail(m, false), SUCCESS_SUCCESS);
  const Parsed p = mailtest::ParseMime(env.StdinPath("sendmail"));
  ASSERT_EQ(p.attachments.size(), 2u) << p.error;
  EXPECT_TRUE(p.attachments[0].bytes == bytes);
  EXPECT_TRUE(p.attachments[1].bytes == bytes);
}

TEST(MailTest, PickupFolderHoldsTheSameMessage) {
  StandIns env;
  const std::string folder = env.Root() + "/pickup";
  fs::create_directories(folder);
  // The folder is reset before the assert, so that a failed send does not leave the setting in
  // place for later tests.
  SetMailPickupFolder(folder);
  const int rc = SendMail(Sample(env), true);
  SetMailPickupFolder("");
  ASSERT_EQ(rc, SUCCESS_SUCCESS);
  EXPECT_FALSE(env.Called("xdg-email"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".eml");
  ExpectSample(mailtest::ParseMime(files[0].string()));
}

// TO recipients go into the mailto URI in list order, percent-encoded (space becomes %20, "<"
// becomes %3C, ">" becomes %3E). CC and BCC go out as option pairs in list order, so "--help" only
// ever appears as the value of "--cc". The body is passed with its CRLF unchanged.
TEST(MailTest, XdgEmailGetsAnArgumentVectorWithRecipientsInTheUri) {
  StandIns env;
  MailMessage m = Sample(env);
  m.Recipients.push_back({MAPI_TO, "-x@example.com", "-x@example.com"});
  m.Recipients.push_back({MAPI_CC, "--help", "--help"});
  ASSERT_EQ(SendMail(m, true), SUCCESS_SUCCESS);
  EXPECT_FALSE(env.Called("sendmail"));
  const std::vector<std::string> expected{
      "--utf8",
      "--cc", "support@example.com",
      "--bcc", "audit@example.com",
      "--cc", "--help",
      "--subject", "Crash report \xC3\xA9t\xC3\xA9",
      "--body", "Line one\r\nLigne deux \xE2\x82\xAC\r\n.\r\nlast",
      "--attach", m.Attachments[0].PathName,
      "--attach", m.Attachments[1].PathName,
      "mailto:sales@example.com,Ann%20%3Cann@example.com%3E,-x@example.com"};
  EXPECT_EQ(env.Args("xdg-email"), expected);
}

TEST(MailTest, LineBreaksNeverReachAHeaderFieldOrArgument) {
  StandIns env;
  MailMessage m;
  // The subject and both recipients carry CR/LF followed by text shaped like a header.
  m.Subject = "Report\r\nBcc: victim@example.com";
  m.Recipients = {{MAPI_TO, "a@example.com\r\nX-Injected: 1", "a@example.com\r\nX-Injected: 1"},
                  {MAPI_CC, "b@example.com\nBcc: c@example.com", "b@example.com\nBcc: c@example.com"}};
  ASSERT_EQ(SendMail(m, false), SUCCESS_SUCCESS);
  const Parsed p = mailtest::ParseMime(env.StdinPath("sendmail"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.bcc.empty());
  for (const std::string& h : p.headerNames) EXPECT_NE(h, "x-injected");
  EXPECT_EQ(p.subject.find('\n'), std::string::npos);

  // The dialog path gets the same message; no argument of xdg-email may hold CR or LF.
  ASSERT_EQ(SendMail(m, true), SUCCESS_SUCCESS);
  for (const std::string& a : env.Args("xdg-email")) {
    SCOPED_TRACE(a);
    EXPECT_EQ(a.find('\n'), std::string::npos);
    EXPECT_EQ(a.find('\r'), std::string::npos);
  }
}

TEST(MailTest, ExitStatusesMapToResultCodes) {
  struct Row {
    MailTool tool;
    int exit;
    int result;
  };
  // Each row pairs a tool's exit status with the expected result code, checked both through
  // MailResultForExit and through a real send.
  const Row rows[] = {
      {MailTool::XdgEmail, 0, 0},  {MailTool::XdgEmail, 1, 17},  {MailTool::XdgEmail, 2, 11},
      {MailTool::XdgEmail, 3, 26}, {MailTool::XdgEmail, 4, 2},   {MailTool::XdgEmail, 5, 12},
      {MailTool::XdgEmail, 9, 2},  {MailTool::Sendmail, 0, 0},   {MailTool::Sendmail, 1, 2},
      {MailTool::Sendmail, 64, 17}, {MailTool::Sendmail, 65, 17}, {MailTool::Sendmail, 66, 12},
      {MailTool::Sendmail, 67, 14}, {MailTool::Sendmail, 68, 14}, {MailTool::Sendmail, 69, 23},
      {MailTool::Sendmail, 70, 2},  {MailTool::Sendmail, 71, 2},  {MailTool::Sendmail, 72, 2},
      {MailTool::Sendmail, 73, 4},  {MailTool::Sendmail, 74, 23}, {MailTool::Sendmail, 75, 23},
      {MailTool::Sendmail, 76, 23}, {MailTool::Sendmail, 77, 6},  {MailTool::Sendmail, 78, 3},
      {MailTool::Sendmail, -1, 2},
  };
  StandIns env;
  MailMessage m;
  m.Recipients = {{MAPI_TO, "a@example.com", "a@example.com"}};
  for (const Row& row : rows) {
    const bool xdg = row.tool == MailTool::XdgEmail;
    SCOPED_TRACE((xdg ? "xdg-email " : "sendmail ") + std::to_string(row.exit));
    EXPECT_EQ(MailResultForExit(row.tool, row.exit), row.result);
    if (row.exit < 0) continue;
    env.SetExit(xdg ? "xdg-email" : "sendmail", row.exit);
    EXPECT_EQ(SendMail(m, xdg), row.result);
  }
}

TEST(MailTest, AMissingToolGivesNotSupportedAtOnce) {
  StandIns env;
  env.OnlyStandInsOnPath();
  env.Remove("xdg-email");
  MailMessage m;
  EXPECT_EQ(SendMail(m, true), MAPI_E_NOT_SUPPORTED);
  // Sendmail at these fixed paths is not hidden by PATH, so the second half runs only when neither
  // path exists.
  if (fs::exists("/usr/sbin/sendmail") || fs::exists("/usr/lib/sendmail"))
    GTEST_SKIP() << "an MTA is installed here";
  env.Remove("sendmail");
  EXPECT_EQ(SendMail(m, false), MAPI_E_NOT_SUPPORTED);
}

TEST(MailTest, AToolThatStopsReadingLeavesTheProcessAliveWithItsStatus) {
  StandIns env;
  env.SetNoRead("sendmail");
  env.SetExit("sendmail", 75);
  MailMessage m;
  const std::string big = env.Root() + "/big.bin";
  mailtest::WriteAll(big, std::string(4 << 20, 'x'));
  m.Attachments = {{big, "big.bin", false}};
  EXPECT_EQ(SendMail(m, false), MAPI_E_NETWORK_FAILURE);
}

TEST(MailTest, AttachmentsThatCannotBeReadStopTheSendBeforeAnyToolStarts) {
  StandIns env;
  fs::create_directories(env.Root() + "/folder");
  struct Row {
    const char* name;
    int result;
  };
  const Row rows[] = {{"vanished.bin", MAPI_E_ATTACHMENT_NOT_FOUND},
                      {"nofolder/x.bin", MAPI_E_ATTACHMENT_NOT_FOUND},
                      {"folder", MAPI_E_ATTACHMENT_OPEN_FAILURE}};
  // The screenshot is written again on each pass, because every call, even a failed one, must
  // remove it.
  for (bool dialog : {true, false})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (dialog ? " xdg-email" : " sendmail"));
      const std::string shot = env.Tmp() + "/QZL1.bmp";
      mailtest::WriteAll(shot, "BM");
      MailMessage m;
      // The first attachment is flagged transient. The second fails in one of three ways: a
      // missing file, a missing folder, or a folder where a file is expected.
      m.Attachments = {{shot, "QZL1.bmp", true}, {env.Root() + "/" + row.name, row.name, false}};
      EXPECT_EQ(SendMail(m, dialog), row.result);
      EXPECT_FALSE(env.Called(dialog ? "xdg-email" : "sendmail"));
      EXPECT_FALSE(fs::exists(shot)) << "the transient file is removed";
    }
}

TEST(MailTest, TransientFilesGoWithSendmailAndAreKeptPrivatelyForTheMailClient) {
  StandIns env;
  const std::string shot = env.Tmp() + "/QZL2A.bmp";
  mailtest::WriteAll(shot, "BMpicture");
  MailMessage m;
  m.Attachments = {{shot, "QZL2A.bmp", true}};
  ASSERT_EQ(SendMail(m, false), SUCCESS_SUCCESS);
  EXPECT_FALSE(fs::exists(shot));
  const Parsed p = mailtest::ParseMime(env.StdinPath("sendmail"));
  ASSERT_EQ(p.attachments.size(), 1u) << p.error;
  EXPECT_EQ(p.attachments[0].bytes, "BMpicture");
  EXPECT_EQ(p.attachments[0].type, "image/bmp");

  // The dialog path moves the transient file into the per-user keep folder under TMPDIR, mode
  // 0700, and passes that copy to xdg-email. args[0] is "--utf8".
  mailtest::WriteAll(shot, "BMpicture");
  ASSERT_EQ(SendMail(m, true), SUCCESS_SUCCESS);
  EXPECT_FALSE(fs::exists(shot));
  std::string folder;
  ASSERT_EQ(MailKeepFolder(folder), 0);
  EXPECT_EQ(folder, env.Tmp() + "/vozez-mail-" + std::to_string(::getuid()));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string kept = folder + "/QZL2A.bmp";
  const std::vector<std::string> args = env.Args("xdg-email");
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "--attach");
  EXPECT_EQ(args[2], kept);
  EXPECT_EQ(mailtest::ReadAll(kept), "BMpicture") << "kept for the mail client";

  // A file a crashed process left more than a day ago goes too.
  const std::string stale = folder + "/QZLOLD.bmp";
  mailtest::WriteAll(stale, "old");
  // Backdated to 25 hours, past the one-day limit. The fresh file, though in the same folder, must
  // survive the next send.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(25));
  const std::string fresh = folder + "/QZLNEW.bmp";
  mailtest::WriteAll(fresh, "another process's");
  // An empty message through sendmail is enough to trigger the clean-up of the keep folder.
  ASSERT_EQ(SendMail(MailMessage{}, false), SUCCESS_SUCCESS);
  EXPECT_FALSE(fs::exists(kept)) << "removed at the next send";
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST(MailTest, AMailClientThatFailedKeepsNoTransientFile) {
  StandIns env;
  // The state carries over between passes: the second pass also removes xdg-email after the first
  // pass set its exit status to 4.
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no xdg-email" : "xdg-email fails");
    if (missing) {
      env.OnlyStandInsOnPath();
      env.Remove("xdg-email");
    } else {
      env.SetExit("xdg-email", 4);
    }
    const std::string shot = env.Tmp() + "/QZL4.bmp";
    mailtest::WriteAll(shot, "BM");
    MailMessage m;
    m.Attachments = {{shot, "QZL4.bmp", true}};
    EXPECT_NE(SendMail(m, true), SUCCESS_SUCCESS);
    std::string folder;
    ASSERT_EQ(MailKeepFolder(folder), 0);
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(folder + "/QZL4.bmp"));
  }
}

TEST(MailTest, AKeepFolderThatIsNotPrivateIsRefused) {
  StandIns env;
  const std::string folder = env.Tmp() + "/vozez-mail-" + std::to_string(::getuid());
  // A symlink at the keep folder's path, pointing to another folder. It must be refused both by
  // MailKeepFolder and by a send that needs the folder, before xdg-email runs.
  ASSERT_EQ(::symlink(env.Root().c_str(), folder.c_str()), 0);
  std::string got;
  EXPECT_NE(MailKeepFolder(got), 0);
  const std::string shot = env.Tmp() + "/QZL3.bmp";
  mailtest::WriteAll(shot, "BM");
  MailMessage m;
  m.Attachments = {{shot, "QZL3.bmp", true}};
  EXPECT_EQ(SendMail(m, true), MAPI_E_ATTACHMENT_WRITE_FAILURE);
  EXPECT_FALSE(fs::exists(shot));
  EXPECT_FALSE(env.Called("xdg-email"));
}

// A process that has been reaped has no /proc entry, so its absence means no zombie is left.
bool ProcessGone(pid_t pid) {
  // A zombie still has its /proc entry.
  return !fs::exists("/proc/" + std::to_string(pid));
}

TEST(MailTest, OpenDocumentReturnsBeforeTheHandlerEndsAndLeavesNoZombie) {
  StandIns env;
  // The stand-in waits for "go", which is written only after the call returned.
  ASSERT_EQ(OpenDocument("-https://example.com/support"), 0);
  env.Go();
  // One 20-second deadline covers both waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!env.Called("xdg-open") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(env.Called("xdg-open"));
  EXPECT_EQ(env.Args("xdg-open"), (std::vector<std::string>{"./-https://example.com/support"}));
  const pid_t pid = std::stoi(mailtest::ReadAll(env.PidPath("xdg-open")));
  while (!ProcessGone(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ProcessGone(pid));

  env.OnlyStandInsOnPath();
  env.Remove("xdg-open");
  // A missing handler is reported as ENOENT, not as a mail result code.
  EXPECT_EQ(OpenDocument("https://example.com"), ENOENT);
}

TEST(MailTest, EveryNameResolvesToItself) {
  MailRecipient r;
  // Every name resolves to itself: the same text comes back as both Name and Address.
  ASSERT_EQ(ResolveName("Support Team", r), SUCCESS_SUCCESS);
  EXPECT_EQ(r.Name, "Support Team");
  EXPECT_EQ(r.Address, "Support Team");
}

}  // namespace
}  // namespace vozez::platform
