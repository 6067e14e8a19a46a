// The log core: the base of every logging component with its log file and
// record formats, the send-to settings that each component owns, the
// process-wide log write lock and the screenshot that goes with a mail.
//
// Every record that reaches a log file passes through
// TQZLogBase::WriteAsString: it takes the log write lock, opens or creates the
// file, appends one record and closes the file again.
#pragma once

#include <cstdint>
#include <memory>

#include "host/Classes.h"
#include "host/SysUtils.h"
#include "host/Threads.h"
#include "logcore/LogForward.h"

namespace vozez {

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
  static const String kDefaultEMailBody;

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
///   - qzlfText: the plain concatenation of the values written.
///   - qzlfXML: the prologue (logrecord::kXmlPrologue), then per record two
///     blanks, "<name>", the value, CR LF, two blanks, "</name>", CR LF, and
///     "</DATA>" at the very end with no line break.
///
/// Properties are main-thread state; WriteAsString and the other write
/// operations may be called from any thread while the properties do not
/// change.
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
  const String& LogFile() const { return FLogFile; }
  void SetLogFile(const String& Value) { FLogFile = Value; }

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
  TQZLogFormatting Formatting() const { return FFormatting; }
  /// Stores the format and replaces the extension of LogFile: ".xml" for
  /// qzlfXML, ".log" otherwise, on every assignment. When the last of '.',
  /// '/', '\' and ':' in the name is a '.', everything from it on is
  /// replaced, otherwise the extension is appended ("" becomes ".xml"). The
  /// file under the old name is left alone. Loading from a form file assigns
  /// LogFile before Formatting, so a stored qzlfXML gives the stored LogFile
  /// the ".xml" extension.
  void SetFormatting(TQZLogFormatting Value);

  /// Appends one record: nothing at all when AValue is empty; otherwise,
  /// under the process-wide log write lock, opens the file (creating it, with
  /// the XML prologue in XML format), writes the record and closes the file.
  /// Writes whether or not the component is active.
  ///
  /// While the file is open other processes cannot open it for writing (and
  /// a call here fails at once when another process has it open). Raises
  /// EFCreateError / EFOpenError when the file cannot be created or opened,
  /// EWriteError (or another EStreamError) when writing fails; a failed call
  /// leaves the file as it was. Any thread.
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

 private:
  bool FActive;
  std::unique_ptr<TQZLSendTo> FSendTo;
  String FLogFile;
  TQZLogFormatting FFormatting;
  std::unique_ptr<TQZLForward> FForward;
};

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
// The log write lock

/// The process-wide log write lock: recursive, shared by every log component
/// of the process; WriteAsString holds it while it writes. Nothing else in
/// the suite takes it. Exists while the log core is initialised, that is
/// from before the static initialisation of any translation unit that
/// includes this header until after its static destruction.
TCriticalSection& LogWriteLock();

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
