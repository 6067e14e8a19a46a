// Handing a mail to the user's mail system, and opening a document or web
// address with the desktop's handler.
//
// Two transports:
//   - the mail client's window (dialog true): the desktop's `xdg-email` is
//     started with an argument vector (never through a shell): the To
//     recipients as one mailto: URI, then --utf8, --subject, --body, --cc,
//     --bcc and --attach options; it prefills the user's composer;
//   - sending without a window (dialog false): a MIME message
//     (multipart/mixed: a UTF-8 text part with the note text, then one base64
//     part per attachment in the given order, named by its FileName) is
//     written to the standard input of `sendmail -t -oi` (found on PATH, else
//     /usr/sbin/sendmail or /usr/lib/sendmail). To, Cc and Bcc recipients go
//     into the header fields that `-t` reads; the MTA takes Bcc into the
//     envelope and removes the field before transmission.
// A pickup folder, when set, replaces both: the MIME message is written to a
// new file there.
//
// A recipient with an empty address is left out (it addresses no one).
// Header fields and arguments never carry a CR or LF (they become blanks),
// and no argument is ever read as an option (recipients travel in a URI or as
// option values, file names are absolute or start with "./").
//
// Results are the Simple MAPI codes below. A tool's exit status is mapped by
// MailResultForExit; a tool that cannot be started gives MAPI_E_NOT_SUPPORTED
// (26) when it is not installed and MAPI_E_FAILURE otherwise. Nothing raises.
#pragma once

#include <string>
#include <vector>

namespace vozez::platform {

// Simple MAPI result codes.
inline constexpr int SUCCESS_SUCCESS = 0;
inline constexpr int MAPI_USER_ABORT = 1;
inline constexpr int MAPI_E_FAILURE = 2;
inline constexpr int MAPI_E_LOGIN_FAILURE = 3;
inline constexpr int MAPI_E_DISK_FULL = 4;
inline constexpr int MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr int MAPI_E_ACCESS_DENIED = 6;
inline constexpr int MAPI_E_TOO_MANY_SESSIONS = 8;
inline constexpr int MAPI_E_TOO_MANY_FILES = 9;
inline constexpr int MAPI_E_TOO_MANY_RECIPIENTS = 10;
inline constexpr int MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr int MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
inline constexpr int MAPI_E_ATTACHMENT_WRITE_FAILURE = 13;
inline constexpr int MAPI_E_UNKNOWN_RECIPIENT = 14;
inline constexpr int MAPI_E_BAD_RECIPTYPE = 15;
inline constexpr int MAPI_E_NO_MESSAGES = 16;
inline constexpr int MAPI_E_INVALID_MESSAGE = 17;
inline constexpr int MAPI_E_TEXT_TOO_LARGE = 18;
inline constexpr int MAPI_E_INVALID_SESSION = 19;
inline constexpr int MAPI_E_TYPE_NOT_SUPPORTED = 20;
inline constexpr int MAPI_E_AMBIGUOUS_RECIPIENT = 21;
inline constexpr int MAPI_E_MESSAGE_IN_USE = 22;
inline constexpr int MAPI_E_NETWORK_FAILURE = 23;
inline constexpr int MAPI_E_INVALID_EDITFIELDS = 24;
inline constexpr int MAPI_E_INVALID_RECIPS = 25;
inline constexpr int MAPI_E_NOT_SUPPORTED = 26;

// Recipient classes.
inline constexpr unsigned MAPI_ORIG = 0;
inline constexpr unsigned MAPI_TO = 1;
inline constexpr unsigned MAPI_CC = 2;
inline constexpr unsigned MAPI_BCC = 3;

struct MailRecipient {
  unsigned RecipClass = MAPI_TO;
  /// Display name and address; an address may also be a whole RFC 5322
  /// mailbox ("Name <a@b>") or a bare local name.
  std::string Name;
  std::string Address;
};

struct MailAttachment {
  /// The file handed over; a relative name counts from the current folder.
  std::string PathName;
  /// The name shown in the mail (the sendmail transport; the mail client
  /// shows the file's own name).
  std::string FileName;
  /// The file is the caller's temporary copy (a screenshot): SendMail takes
  /// it over and removes it on every way out, except that the mail-client
  /// transport moves it into a private folder (0700) and keeps it there until
  /// the next send, the end of the process, or one day, because the client
  /// reads it after `xdg-email` has returned (at once when the tool failed).
  bool Transient = false;
};

struct MailMessage {
  std::string Subject;
  std::string NoteText;
  std::vector<MailRecipient> Recipients;
  std::vector<MailAttachment> Attachments;
};

/// The external tools whose exit statuses are mapped.
enum class MailTool { XdgEmail, Sendmail };

/// The result code for a tool's exit: `exitCode` as the process returned it,
/// or -1 for a process ended by a signal.
///
///   xdg-email: 0 -> 0; 1 (syntax) -> 17 invalid message; 2 (a file does not
///   exist) -> 11 attachment not found; 3 (no mail client) -> 26 not
///   supported; 4 (action failed) -> 2 failure; 5 (a file cannot be read)
///   -> 12 failed to open attachment.
///   sendmail (sysexits): 0 -> 0; 64 usage, 65 data error -> 17 invalid
///   message; 66 no input -> 12; 67 no user, 68 no host -> 14 unknown
///   recipient; 69 unavailable, 74 I/O error, 75 temporary failure, 76
///   protocol -> 23 network failure; 73 cannot create -> 4 disk full; 77 no
///   permission -> 6 access denied; 78 configuration -> 3 logon failure.
///   Anything else (other codes, signals) -> 2 failure.
int MailResultForExit(MailTool tool, int exitCode);

/// Sends `message` as described at the top: with the mail client's window
/// when `dialog`, else through sendmail (or into the pickup folder).
/// Attachments are checked before any tool starts: a missing one gives 11, an
/// unreadable one 12, and nothing is sent. Transient attachments are always
/// disposed of (see MailAttachment). Main thread only (it waits for the tool;
/// the mail client's tool returns once the composer has the message).
int SendMail(const MailMessage& message, bool dialog);

/// Resolves a recipient through the mail system's address book. There is
/// none: every name resolves to itself (name and address are the text).
int ResolveName(const std::string& name, MailRecipient& out);

/// When `folder` is not empty, SendMail writes each message (both transports)
/// as a new file "mail-<time>-<n>.eml" in `folder` instead of starting a
/// tool. Empty restores the tools. Main thread only.
void SetMailPickupFolder(const std::string& folder);
/// The pickup folder in force ("" when none).
const std::string& MailPickupFolder();

/// Writes the MIME form of `message` to descriptor `fd` (a socket or a file),
/// streaming each attachment from its file. Returns 0, 11 or 12 for an
/// attachment that cannot be opened, or 13 when writing fails (errno kept).
int WriteMimeMessage(const MailMessage& message, int fd);

/// The folder (0700, owned by the user) in which the mail-client transport
/// keeps transient attachments; created on demand. Returns 0 or an errno
/// value (ENOTDIR/EPERM when the name exists but is not such a folder).
int MailKeepFolder(std::string& folder);
/// Removes the files kept for earlier sends of this process and the files in
/// the keep folder older than one day. Called by SendMail and at exit.
void SweepKeptMailFiles();

/// Opens `target` (a web address or file) with the desktop's handler,
/// `xdg-open`, started detached: the call returns at once, and the process
/// is reaped in the background so that none is left as a zombie. A target
/// starting with '-' is passed as "./target". Returns 0 or the errno of the
/// start (ENOENT when xdg-open is not installed). Any thread.
int OpenDocument(const std::string& target);

}  // namespace vozez::platform
