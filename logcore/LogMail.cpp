// Mail and web delivery of TQZLogBase, through the platform's mail hand-off.
#include <optional>

#include "host/Dialogs.h"
#include "logcore/LogBase.h"
#include "platform/Mail.h"
#include "platform/TempFiles.h"

namespace vozez {

namespace {

const char* const kMapiErrors[] = {
    nullptr,                       // 0
    "User cancelled request",      // 1
    "General MAPI failure",        // 2
    "Logon failure",               // 3
    "Disk full",                   // 4
    "Insufficient memory",         // 5
    "Access denied",               // 6
    nullptr,                       // 7
    "Too many sessions",           // 8
    "Too many files open",         // 9
    "Too many recipients",         // 10
    "Attachment not found",        // 11
    "Failed to open attachment",   // 12
    "Failed to write attachment",  // 13
    "Unknown recipient",           // 14
    "Invalid recipient type",      // 15
    "No messages",                 // 16
    "Invalid message",             // 17
    "Text too large.",             // 18
    "Invalid session",             // 19
    "Type not supported",          // 20
    "Ambiguous recipient",         // 21
    "Message in use",              // 22
    "Network failure",             // 23
    "Invalid edit fields",         // 24
    "Invalid recipients",          // 25
    "Not supported",               // 26
};

/// The recipient record for one item: the typed text resolved through the
/// mail system (which asks the user once more for an unknown or ambiguous
/// name), or the typed text when resolving is off or fails.
platform::MailRecipient FillRecipient(const TQZLRecipient& item, bool resolve) {
  platform::MailRecipient r;
  r.RecipClass = item.RecipClass;
  if (resolve) {
    int rc = platform::ResolveName(item.Text, r);
    if (rc == platform::MAPI_E_UNKNOWN_RECIPIENT || rc == platform::MAPI_E_AMBIGUOUS_RECIPIENT)
      rc = platform::ResolveName(item.Text, r);
    if (rc == platform::SUCCESS_SUCCESS) {
      r.RecipClass = item.RecipClass;
      return r;
    }
  }
  r.Name = item.Text;
  r.Address = item.Text;
  return r;
}

/// Hands the message over. There is no profile logon on this platform: the
/// branch for old systems (a logon with the default profile before sending)
/// is never taken, so no session is ever opened or passed.
int SendMailMessage(const String& subject, const String& body, const std::vector<TQZLRecipient>& recipients,
                    const std::vector<String>& attachments, bool screenshotFirst, bool openBeforeSend,
                    bool resolve) {
  platform::MailMessage message;
  message.Subject = subject;
  message.NoteText = body;
  for (const String& name : attachments) {
    platform::MailAttachment a;
    a.PathName = name;
    a.FileName = ExtractFileName(name);
    message.Attachments.push_back(std::move(a));
  }
  if (screenshotFirst && !message.Attachments.empty()) message.Attachments.front().Transient = true;
  for (const TQZLRecipient& item : recipients) message.Recipients.push_back(FillRecipient(item, resolve));
  return platform::SendMail(message, openBeforeSend);
}

/// Removes the screenshot on every way out until the hand-off takes it over.
struct ScreenshotGuard {
  String name;
  ~ScreenshotGuard() {
    if (!name.empty()) platform::RemoveFile(name);
  }
};

}  // namespace

std::vector<TQZLRecipient> SplitRecipients(const String& EMail) {
  std::vector<String> items;
  String current;
  for (char c : EMail) {
    if (c == ',' || c == ';') {
      items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) items.push_back(current);

  std::vector<TQZLRecipient> result;
  for (String& text : items) {
    TQZLRecipient r;
    if (UpperCase(text.substr(0, 3)) == "CC:") {
      r.RecipClass = platform::MAPI_CC;
      text.erase(0, 3);
    } else if (UpperCase(text.substr(0, 4)) == "BCC:") {
      r.RecipClass = platform::MAPI_BCC;
      text.erase(0, 4);
    }
    r.Text = std::move(text);
    result.push_back(std::move(r));
  }
  return result;
}

String TQZLogBase::MAPIErrorDescription(int intErrorCode) const {
  if (intErrorCode > 0 && intErrorCode < static_cast<int>(std::size(kMapiErrors)) && kMapiErrors[intErrorCode])
    return kMapiErrors[intErrorCode];
  return "Unknown Error Code: " + IntToStr(intErrorCode);
}

void TQZLogBase::SendLogByMail() {
  const TQZLSendTo& to = *FSendTo;
  std::vector<String> attachments;
  ScreenshotGuard screenshot;
  if (to.AttachScreenShot()) {
    screenshot.name = TakeScreenshot(to.ScreenshotFormat());
    attachments.push_back(screenshot.name);
  }
  // Relative names are made absolute now: the mail system may read the files
  // later, from another current folder.
  if (to.AttachLog() && !FLogFile.empty()) attachments.push_back(ExpandFileName(FLogFile));
  const TStrings& more = *to.AdditionalFiles();
  for (int i = 0; i < more.Count(); ++i) attachments.push_back(ExpandFileName(more[i]));
  const std::vector<TQZLRecipient> recipients = SplitRecipients(to.EMail());
  const String body = Format(to.EMailBody(), {to.EMail(), FLogFile});

  // From here the hand-off owns the screenshot and disposes of it.
  const bool withScreenshot = !screenshot.name.empty();
  screenshot.name.clear();
  const int result = SendMailMessage(to.EMailSubject(), body, recipients, attachments, withScreenshot,
                                     to.EMailOpenBeforeSend(), to.ResolveNames());
  if (result != platform::SUCCESS_SUCCESS) MessageDlg(MAPIErrorDescription(result), mtError, {mbOK}, 0);
}

void TQZLogBase::SendLogByWWW() { platform::OpenDocument(FSendTo->WWW()); }

}  // namespace vozez
