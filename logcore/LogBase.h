// The log core: the base of every logging component with its log file and
// record formats, the send-to settings that each component owns, the
// process-wide log write lock and the screenshot that goes with a mail.
//
// Every record that reaches a log file passes through
// TQZLogBase::WriteAsString: it takes the log write lock and, under it, calls
// the protected hook DoWriteAsString, which opens or creates the file,
// appends one record and closes the file again. A descendant that overrides
// the hook cannot forget the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/Classes.h"
#include "host/SysUtils.h"
#include "host/Threads.h"
#include "logcore/LogForward.h"

namespace vozez {

/// The process-wide log write lock: recursive, shared by every log component
/// of the process; WriteAsString holds it while it writes, and LogFile and
/// Formatting are set under it. Nothing else in the suite takes it. Exists
/// while the log core is initialised, that is from before the static
/// initialisation of any translation unit that includes this header until
/// after its static destruction.
TCriticalSection& LogWriteLock();

// ---------------------------------------------------------------------------
// Send-to settings

/// Picture format of the screenshot attached to a mail.
enum TQZLScreenshotFormat { sfBitmap, sfJpeg };
extern const TEnumInfo kQZLScreenshotFormat;

/// A delivery choice that the error dialog offers.
enum TQZLDialogOption { doScreenshot, doEmail, doWeb };
extern const TEnumInfo kQZLDialogOption;
/// Set of dialog options, bit n for the value n.
using TQZLDialogOptions = TSet<TQZLDialogOption>;

/// Where and how a log is delivered: mail recipients, subject and body, the
/// mail client's window, the support web address, the files that go with the
/// mail and the delivery choices of the error dialog.
///
/// Owned by its log component (the `SendTo` property), streamed nested under
/// it. Assign is not supported (the base behaviour raises EConvertError).
/// Main thread only.
class TQZLSendTo : public TPersistent {
  VOZEZ_CLASS(TQZLSendTo, TPersistent)
 public:
  /// The default of EMailBody: four lines joined by CR LF, the last ending in
  /// one blank, no line break at the end. Its two "%s" receive the EMail text
  /// and the log file name when a mail is sent.
  /// Constant-initialised, so a class record built while other units are
  /// being initialised (a unit registering its classes at start-up) already
  /// sees the whole text.
  static constexpr const char kDefaultEMailBody[] =
      "This message contain technical information about program execution error."
      "\r\n"
      "Please, press the \"Send\" button in your mailer to send this message to on-line "
      "product support. If \"Send\" button is disabled, please forward this message to "
      "%s. Also, you can send this file %s as attachment in your message to us. We "
      "will be glad to receive this bug report from you in any form. This report does "
      "NOT contain any CONFIDENTIAL information. You can insert your comment in this "
      "message after horisontal line below."
      "\r\n"
      "--------------------------------------------------------------------------"
      "\r\n"
      "PLEASE, INSERT YOUR COMMENT HERE: ";

  /// A settings object with the defaults and an empty AdditionalFiles list.
  TQZLSendTo();
  ~TQZLSendTo() override;
  TQZLSendTo(const TQZLSendTo&) = delete;
  TQZLSendTo& operator=(const TQZLSendTo&) = delete;

  /// Recipients text. Default empty.
  const String& EMail() const { return FEMail; }
  void SetEMail(const String& v) { FEMail = v; }
  /// Mail subject. Default empty.
  const String& EMailSubject() const { return FEMailSubject; }
  void SetEMailSubject(const String& v) { FEMailSubject = v; }
  /// Mail body template with two "%s". Default kDefaultEMailBody.
  const String& EMailBody() const { return FEMailBody; }
  void SetEMailBody(const String& v) { FEMailBody = v; }
  /// Open the mail client's window before sending. Default true.
  bool EMailOpenBeforeSend() const { return FEMailOpen; }
  void SetEMailOpenBeforeSend(bool v) { FEMailOpen = v; }
  /// Support web address, or any target the shell can open. Default empty.
  const String& WWW() const { return FWWW; }
  void SetWWW(const String& v) { FWWW = v; }
  /// Attach a screenshot to the mail. Default true.
  bool AttachScreenShot() const { return FAttachScreenShot; }
  void SetAttachScreenShot(bool v) { FAttachScreenShot = v; }
  /// Picture format of the screenshot. Default sfBitmap.
  TQZLScreenshotFormat ScreenshotFormat() const { return FScreenshotFormat; }
  void SetScreenshotFormat(TQZLScreenshotFormat v) { FScreenshotFormat = v; }
  /// Attach the component's log file. Default false.
  bool AttachLog() const { return FAttachLog; }
  void SetAttachLog(bool v) { FAttachLog = v; }
  /// Resolve recipients through the mail system's address book. Default true.
  bool ResolveNames() const { return FResolveNames; }
  void SetResolveNames(bool v) { FResolveNames = v; }
  /// Delivery choices of the error dialog. Default all three.
  TQZLDialogOptions Options() const { return FOptions; }
  void SetOptions(TQZLDialogOptions v) { FOptions = v; }
  /// Further files to attach, one full path per line. The list is owned by
  /// this object for its whole life.
  TStrings* AdditionalFiles() const { return FAdditionalFiles.get(); }
  /// Copies the lines of `Value` into the own list (null clears it); the
  /// caller keeps `Value`.
  void SetAdditionalFiles(const TStrings* Value);

 private:
  friend class TQZLogBase;
  /// Copies every setting of `source` (TQZLogBase::SetSendTo).
  void CopySettings(const TQZLSendTo& source);

  String FEMail;
  String FEMailSubject;
  String FEMailBody;
  bool FEMailOpen;
  String FWWW;
  bool FAttachScreenShot;
  TQZLScreenshotFormat FScreenshotFormat;
  bool FAttachLog;
  bool FResolveNames;
  std::unique_ptr<TStrings> FAdditionalFiles;
  TQZLDialogOptions FOptions;
};

// ---------------------------------------------------------------------------
// Log component base

/// Record format of a log file.
enum TQZLogFormatting { qzlfText, qzlfXML };
extern const TEnumInfo kQZLogFormatting;

/// The common ancestor of the logging components: the on/off switch, the log
/// file name, the record format, the send-to settings, and the write
/// operations that append records to the log file.
///
/// Log file formats (UTF-8 without byte-order mark; names and values are
/// written verbatim, nothing escaped):
///   - qzlfText: the plain concatenation of the values written. Nothing
///     mends a value cut short by a crash (a writer killed while writing):
///     the next value is appended right after the cut one, so a cut last
///     line is joined to the next record.
///   - qzlfXML: the prologue (logrecord::kXmlPrologue), then per record two
///     blanks, "<name>", the value, CR LF, two blanks, "</name>", CR LF, and
///     "</DATA>" at the very end with no line break. A record is written
///     over the last '<' of the file. In a file that begins with the
///     prologue but does not end in "</DATA>" (a writer was killed while
///     writing a record), the record is written over the cut record and the
///     file ends at the record's "</DATA>", so it is well-formed again; a
///     file without the prologue keeps what follows the record.
///
/// Properties are set on the main thread. LogFile and Formatting are set
/// under the log write lock and read under it by WriteAsString, so the write
/// operations may be called from any thread, also while they change.
class TQZLogBase : public TComponent {
  VOZEZ_CLASS(TQZLogBase, TComponent)
 public:
  /// Sets LogFile to "qzevents.log", switches the component off through
  /// SetActive(false), creates the send-to settings and sets Formatting to
  /// qzlfText.
  explicit TQZLogBase(TComponent* AOwner);
  /// Frees the send-to settings. Does not touch Active: descendants that hold
  /// resources deactivate themselves in their own destructors.
  ~TQZLogBase() override;

  /// The on/off switch; the base gives it no behaviour. Always stored.
  bool Active() const { return FActive; }
  /// Stores the flag. Descendants override it to start and stop their work;
  /// an override must accept being switched off before it was ever on.
  virtual void SetActive(bool Value);

  /// The log file name as given, possibly relative (then resolved against the
  /// current directory at each write). Default "qzevents.log".
  /// Main thread only (the thread that sets it); writers read it under the
  /// log write lock.
  const String& LogFile() const VOZEZ_NO_THREAD_SAFETY_ANALYSIS { return FLogFile; }
  /// Sets the name under the log write lock.
  void SetLogFile(const String& Value);

  /// The send-to settings, owned by this component; never null.
  TQZLSendTo* SendTo() const { return FSendTo.get(); }
  /// Copies the settings of `Value` into the owned object (the object itself
  /// is kept; `Value` stays the caller's). Null changes nothing.
  void SetSendTo(const TQZLSendTo* Value);

  /// The forwarding settings, owned by this component; never null. Every
  /// record that WriteAsString appends is also queued for their target.
  TQZLForward* Forward() const { return FForward.get(); }
  /// Copies the settings of `Value` into the owned object. Null changes
  /// nothing.
  void SetForward(const TQZLForward* Value);

  /// The record format. Default qzlfText.
  /// Main thread only, as LogFile.
  TQZLogFormatting Formatting() const VOZEZ_NO_THREAD_SAFETY_ANALYSIS { return FFormatting; }
  /// Stores the format and replaces the extension of LogFile: ".xml" for
  /// qzlfXML, ".log" otherwise, on every assignment. When the last of '.',
  /// '/', '\' and ':' in the name is a '.', everything from it on is
  /// replaced, otherwise the extension is appended ("" becomes ".xml"). The
  /// file under the old name is left alone. Both change under the log write
  /// lock, so a writer sees the old pair or the new. Loading from a form file assigns
  /// LogFile before Formatting, so a stored qzlfXML gives the stored LogFile
  /// the ".xml" extension.
  void SetFormatting(TQZLogFormatting Value);

  /// Appends one record: nothing at all when AValue is empty; otherwise
  /// takes the process-wide log write lock, reads LogFile and Formatting
  /// under it and calls DoWriteAsString, which opens the file (creating it,
  /// with the XML prologue in XML format), writes the record and closes the
  /// file. Writes whether or not the component is active.
  ///
  /// While the file is open other processes cannot open it for writing (and
  /// a call here fails at once when another process has it open). Raises
  /// EFCreateError / EFOpenError when the file cannot be created or opened,
  /// EWriteError (or another EStreamError) when writing fails; a failed call
  /// leaves the file as it was. Any thread.
  ///
  /// Virtual, so a descendant can watch every record; an override calls the
  /// inherited one, which takes the lock. To store records elsewhere override
  /// DoWriteAsString instead: it always runs under the lock.
  virtual void WriteAsString(const String& AName, const String& AValue);
  /// WriteAsString with the decimal form of AValue ("-2147483648", "0").
  void WriteAsInteger(const String& AName, std::int32_t AValue);
  /// WriteAsString with FloatToStr(AValue): general format, at most 15
  /// significant digits, the decimal separator of FormatSettings().
  void WriteAsFloat(const String& AName, double AValue);
  /// WriteAsString with DateTimeToStr(AValue): the short date, a blank and
  /// the long time of FormatSettings(); no time at exactly midnight.
  void WriteAsDateTime(const String& AName, TDateTime AValue);
  /// Deletes the log file when LogFile names an existing file; failures are
  /// ignored. Does not take the log write lock.
  void ClearLog();

  /// Mails the log through the user's mail system (logcore/LogMail.cpp):
  /// attachments in the order screenshot (when SendTo.AttachScreenShot),
  /// LogFile (when SendTo.AttachLog and not empty), then every line of
  /// SendTo.AdditionalFiles, each made absolute; recipients split from
  /// SendTo.EMail at ',' and ';' with "CC:" and "BCC:" prefixes; the body is
  /// Format(SendTo.EMailBody, {EMail, LogFile}). The mail client's window
  /// opens first when SendTo.EMailOpenBeforeSend. A failed hand-off is shown
  /// in an error message dialog with MAPIErrorDescription and does not raise;
  /// a body the formatter rejects and a failing screenshot raise, and nothing
  /// is sent. The screenshot never outlives the call, except that it is kept
  /// in a private folder for the mail client's window (see platform/Mail.h).
  /// Main thread only.
  void SendLogByMail();
  /// Opens SendTo.WWW with the desktop's handler, detached; the result is
  /// ignored. Never blocks. Main thread only.
  void SendLogByWWW();
  /// The text for a mail result code; "Unknown Error Code: <code>" for codes
  /// without one.
  String MAPIErrorDescription(int intErrorCode) const;

 protected:
  /// The work of WriteAsString, called with the log write lock held, with
  /// LogFile and Formatting as read under it and a non-empty AValue. The
  /// base opens or creates `fileName`, places the record and closes the
  /// file; a failed write puts the file back as it was and raises. A
  /// descendant that overrides it to store records elsewhere holds the lock
  /// for its whole run; its override repeats VOZEZ_REQUIRES(LogWriteLock()).
  virtual void DoWriteAsString(const String& fileName, TQZLogFormatting formatting, const String& AName,
                               const String& AValue) VOZEZ_REQUIRES(LogWriteLock());

 private:
  bool FActive;
  std::unique_ptr<TQZLSendTo> FSendTo;
  String FLogFile VOZEZ_GUARDED_BY(LogWriteLock());
  TQZLogFormatting FFormatting VOZEZ_GUARDED_BY(LogWriteLock());
  std::unique_ptr<TQZLForward> FForward;
};

// ---------------------------------------------------------------------------
// Mail recipients

/// One recipient of a mail: its class (1 to, 2 copy, 3 blind copy) and text.
struct TQZLRecipient {
  unsigned RecipClass = 1;
  String Text;
  bool operator==(const TQZLRecipient&) const = default;
};
/// A recipients text split as SendLogByMail splits SendTo.EMail: ',' and ';'
/// end an item, which is kept also when empty; a last item only when not
/// empty; nothing trimmed; a leading "CC:" or "BCC:" (any letter case) gives
/// the class and is removed.
std::vector<TQZLRecipient> SplitRecipients(const String& EMail);

// ---------------------------------------------------------------------------
// Screenshot

/// The message raised for a screenshot in JPEG format.
extern const char* const kJpegNotSupported;

/// Takes the screenshot that goes with a mail and returns its file name.
///
/// A unique name is made in the directory for temporary files (prefix "QZL",
/// the system creates the file and it is deleted again at once), its
/// extension replaced by ".bmp" for sfBitmap or ".jpg" for sfJpeg. The
/// primary display is captured through the UI backend into a bitmap of the
/// display's size; for sfBitmap it is saved under that name as a Windows
/// bitmap in the display's pixel format. The caller attaches the file and
/// deletes it after the send.
///
/// Raises EOSError (with the OS reason and code) when the temporary directory
/// or file name cannot be had; Exception with kJpegNotSupported for sfJpeg,
/// before anything is written; the bitmap's error when saving fails (no file
/// is left then). Main thread only.
String TakeScreenshot(TQZLScreenshotFormat format);

// ---------------------------------------------------------------------------
// The log core's initialisation

namespace logcore_detail {
/// Initialises the log core on first construction and finalises it on last
/// destruction; one per translation unit that includes this header.
struct LogCoreInit {
  LogCoreInit();
  ~LogCoreInit();
  LogCoreInit(const LogCoreInit&) = delete;
  LogCoreInit& operator=(const LogCoreInit&) = delete;
};
static const LogCoreInit logCoreInit;
}  // namespace logcore_detail

}  // namespace vozez
