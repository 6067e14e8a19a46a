#include "logcore/LogBase.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include "host/Graphics.h"
#include "host/Streams.h"
#include "host/ui/Backend.h"
#include "logcore/LogRecord.h"
#include "platform/TempFiles.h"

namespace vozez {

// ---------------------------------------------------------------------------
// The log write lock

namespace {
// Constant-initialised: valid before the first LogCoreInit runs, whatever the
// order of static initialisation across translation units.
int logCoreInitCount = 0;
TCriticalSection* logWriteLock = nullptr;
}  // namespace

namespace logcore_detail {
LogCoreInit::LogCoreInit() {
  if (logCoreInitCount++ == 0) logWriteLock = new TCriticalSection;
}
LogCoreInit::~LogCoreInit() {
  if (--logCoreInitCount == 0) {
    delete logWriteLock;
    logWriteLock = nullptr;
  }
}
}  // namespace logcore_detail

TCriticalSection& LogWriteLock() { return *logWriteLock; }

// ---------------------------------------------------------------------------
// TQZLSendTo

const TEnumInfo kQZLScreenshotFormat{"TQZLScreenshotFormat", {"sfBitmap", "sfJpeg"}};
const TEnumInfo kQZLDialogOption{"TQZLDialogOption", {"doScreenshot", "doEmail", "doWeb"}};

const String TQZLSendTo::kDefaultEMailBody =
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

namespace {
constexpr TQZLDialogOptions kDefaultOptions{doScreenshot, doEmail, doWeb};
}

const TClassInfo& TQZLSendTo::StaticClass() {
  using P = TProp<TQZLSendTo>;
  using C = TQZLSendTo;
  // The body's default is declared, so that an emptied body is stored too.
  static const TClassInfo info(
      "TQZLSendTo", &TPersistent::StaticClass(), Constructor<TQZLSendTo>(), nullptr,
      {P::Str("EMail", &C::EMail, &C::SetEMail),
       P::Str("EMailSubject", &C::EMailSubject, &C::SetEMailSubject),
       P::Str("EMailBody", &C::EMailBody, &C::SetEMailBody, kDefaultEMailBody),
       P::Bool("EMailOpenBeforeSend", &C::EMailOpenBeforeSend, &C::SetEMailOpenBeforeSend, true),
       P::Str("WWW", &C::WWW, &C::SetWWW),
       P::Bool("AttachScreenShot", &C::AttachScreenShot, &C::SetAttachScreenShot, true),
       P::Enum("ScreenshotFormat", kQZLScreenshotFormat, &C::ScreenshotFormat, &C::SetScreenshotFormat, sfBitmap),
       P::Bool("AttachLog", &C::AttachLog, &C::SetAttachLog, false),
       P::Bool("ResolveNames", &C::ResolveNames, &C::SetResolveNames, true),
       P::Set<TQZLDialogOption>("Options", kQZLDialogOption, &C::Options, &C::SetOptions,
                                kDefaultOptions),
       P::Object("AdditionalFiles", &C::AdditionalFiles, &C::SetAdditionalFiles)},
      {});
  return info;
}

TQZLSendTo::TQZLSendTo()
    : FEMailBody(kDefaultEMailBody),
      FEMailOpen(true),
      FAttachScreenShot(true),
      FScreenshotFormat(sfBitmap),
      FAttachLog(false),
      FResolveNames(true),
      FAdditionalFiles(std::make_unique<TStringList>()),
      FOptions(kDefaultOptions) {}

TQZLSendTo::~TQZLSendTo() = default;

void TQZLSendTo::SetAdditionalFiles(const TStrings* Value) {
  if (Value == FAdditionalFiles.get()) return;
  if (Value)
    FAdditionalFiles->Assign(Value);
  else
    FAdditionalFiles->Clear();
}

void TQZLSendTo::CopySettings(const TQZLSendTo& source) {
  if (&source == this) return;
  FEMail = source.FEMail;
  FEMailSubject = source.FEMailSubject;
  FEMailBody = source.FEMailBody;
  FEMailOpen = source.FEMailOpen;
  FWWW = source.FWWW;
  FAttachScreenShot = source.FAttachScreenShot;
  FScreenshotFormat = source.FScreenshotFormat;
  FAttachLog = source.FAttachLog;
  FResolveNames = source.FResolveNames;
  SetAdditionalFiles(source.FAdditionalFiles.get());
  FOptions = source.FOptions;
}

// ---------------------------------------------------------------------------
// TQZLogBase

const TEnumInfo kQZLogFormatting{"TQZLogFormatting", {"qzlfText", "qzlfXML"}};

namespace {
const char* const kDefaultLogFile = "qzevents.log";
}

const TClassInfo& TQZLogBase::StaticClass() {
  using P = TProp<TQZLogBase>;
  using C = TQZLogBase;
  static const TClassInfo info(
      "TQZLogBase", &TComponent::StaticClass(), Constructor<TQZLogBase>(), nullptr,
      {P::Bool("Active", &C::Active, &C::SetActive),
       P::Str("LogFile", &C::LogFile, &C::SetLogFile, String(kDefaultLogFile)),
       P::Object("SendTo", &C::SendTo, &C::SetSendTo),
       P::Enum("Formatting", kQZLogFormatting, &C::Formatting, &C::SetFormatting, qzlfText),
       P::Object("Forward", &C::Forward, &C::SetForward)},
      {});
  return info;
}

// The call of SetActive(false) runs while only the base is constructed, so it
// reaches this class's SetActive, never a descendant's override: a descendant
// starts with its own fields as its constructor sets them, which is what the
// override would leave after being switched off before it was ever on (each
// override ignores an unchanged false).
TQZLogBase::TQZLogBase(TComponent* AOwner)
    : TComponent(AOwner), FActive(false), FLogFile(kDefaultLogFile), FFormatting(qzlfText) {
  SetActive(false);
  FSendTo = std::make_unique<TQZLSendTo>();
  FForward = std::make_unique<TQZLForward>();
}

TQZLogBase::~TQZLogBase() = default;

void TQZLogBase::SetActive(bool Value) { FActive = Value; }

void TQZLogBase::SetSendTo(const TQZLSendTo* Value) {
  if (Value) FSendTo->CopySettings(*Value);
}

void TQZLogBase::SetForward(const TQZLForward* Value) {
  if (Value) FForward->CopySettings(*Value);
}

void TQZLogBase::SetFormatting(TQZLogFormatting Value) {
  FFormatting = Value;
  // Also while a form is read: LogFile is read first, so a stored qzlfXML
  // gives the stored name the ".xml" extension, as forms written by earlier
  // versions expect.
  FLogFile = ChangeFileExt(FLogFile, Value == qzlfXML ? ".xml" : ".log");
}

void TQZLogBase::WriteAsInteger(const String& AName, std::int32_t AValue) { WriteAsString(AName, IntToStr(AValue)); }

void TQZLogBase::WriteAsFloat(const String& AName, double AValue) { WriteAsString(AName, FloatToStr(AValue)); }

void TQZLogBase::WriteAsDateTime(const String& AName, TDateTime AValue) {
  WriteAsString(AName, DateTimeToStr(AValue));
}

void TQZLogBase::ClearLog() {
  if (!FLogFile.empty() && FileExists(FLogFile)) DeleteFile(FLogFile);
}

void TQZLogBase::WriteAsString(const String& AName, const String& AValue) {
  if (AValue.empty()) return;
  std::lock_guard<TCriticalSection> guard(LogWriteLock());
  const String fileName = FLogFile;

  // Others may read while the record is written, but not write. A missing
  // file is created without ever emptying one: another process may have
  // created and written it since.
  bool created = false;
  std::optional<TFileStream> file;
  try {
    file.emplace(fileName, fmOpenReadWrite | fmShareDenyWrite);
  } catch (const EFOpenError&) {
    if (FileExists(fileName)) throw;
    int rc = platform::CreateFileExclusive(fileName);
    if (rc != 0 && rc != EEXIST)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(rc));
    created = rc == 0;
    file.emplace(fileName, fmOpenReadWrite | fmShareDenyWrite);
  }
  const std::int64_t size = file->Seek(0, soEnd);  // the position stays at the end

  std::int64_t at = size;
  String data;  // the XML record; a text record is the value itself
  String overwritten;
  std::string_view bytes = AValue;
  if (FFormatting == qzlfXML) {
    data = logrecord::XmlRecord(AName, AValue);
    if (size == 0) {
      data.insert(0, logrecord::kXmlPrologue);
    } else {
      logrecord::XmlStart start = logrecord::FindXmlRecordStart(
          size, data.size(), [&file](std::int64_t offset, char* buf, std::size_t count) {
            file->Seek(offset, soBeginning);
            file->ReadBuffer(buf, static_cast<std::int64_t>(count));
          });
      at = start.Offset;
      file->Seek(at, soBeginning);
      overwritten = std::move(start.Overwritten);
    }
    bytes = data;
  }

  try {
    file->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } catch (...) {
    // Put the file back as it was: a half-written record would leave an XML
    // file without its closing tag, and a text file with a torn value.
    try {
      if (created && size == 0) {
        platform::RemoveFile(fileName);  // still held: no other writer has it
      } else {
        file->SetSize(size);
        if (!overwritten.empty()) {
          file->Seek(at, soBeginning);
          file->WriteBuffer(overwritten.data(), static_cast<std::int64_t>(overwritten.size()));
        }
      }
    } catch (...) {
      // The write's own error is the one to report.
    }
    throw;
  }
  FForward->Send(Name(), AName, AValue);  // queued only: never waits for the network
}


// ---------------------------------------------------------------------------
// Screenshot

const char* const kJpegNotSupported =
    "Jpeg format is not supported because QZL_USE_JPEG directive disabled in vozez.inc file.";

String TakeScreenshot(TQZLScreenshotFormat format) {
  String dir;
  if (int rc = platform::GetTempPath(dir))
    throw EOSError(String("Cannot get the directory for temporary files. ") + SysErrorMessage(rc), rc);
  String name;
  if (int rc = platform::GetTempFileName(dir, "QZL", 0, name))
    throw EOSError("Cannot create a temporary file in \"" + dir + "\". " + SysErrorMessage(rc), rc);
  platform::RemoveFile(name);  // only the name is wanted
  name = ChangeFileExt(name, format == sfJpeg ? ".jpg" : ".bmp");

  ui::Backend& screen = ui::Current();
  TBitmap bitmap;
  bitmap.SetHeight(screen.ScreenHeight());
  bitmap.SetWidth(screen.ScreenWidth());
  screen.CaptureScreen(bitmap);
  if (format == sfJpeg) throw Exception(kJpegNotSupported);
  try {
    bitmap.SaveToFile(name);
  } catch (const EFCreateError&) {
    throw;  // nothing was written
  } catch (...) {
    platform::RemoveFile(name);  // no half-written picture stays behind
    throw;
  }
  return name;
}

}  // namespace vozez
