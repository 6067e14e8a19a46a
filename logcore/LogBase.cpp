#include "logcore/LogBase.h"

#include <cerrno>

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
       P::Str("EMailBody", &C::EMailBody, &C::SetEMailBody, String(kDefaultEMailBody)),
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
  TCriticalSectionLock guard(LogWriteLock());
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
  const String& name = LogFile();
  if (!name.empty() && FileExists(name)) DeleteFile(name);
}

void TQZLogBase::SetLogFile(const String& Value) {
  TCriticalSectionLock guard(LogWriteLock());
  FLogFile = Value;
}

void TQZLogBase::WriteAsString(const String& AName, const String& AValue) {
  if (AValue.empty()) return;
  TCriticalSectionLock guard(LogWriteLock());
  DoWriteAsString(FLogFile, FFormatting, AName, AValue);
  FForward->Send(Name(), AName, AValue);  // queued only: never waits for the network
}

namespace {

// The log file as one write holds it: open with fmShareDenyWrite, so others
// may read while the record is written but not write.
struct OpenLog {
  std::unique_ptr<TFileStream> file;
  bool created = false;      // this write created the file
  std::int64_t size = 0;     // its size when opened
};

// Opens the log file, creating a missing one without ever emptying one:
// another process may have created and written it since. Raises EFOpenError
// or EFCreateError with the reason; a missing file is no exception.
OpenLog OpenOrCreate(const String& fileName) {
  constexpr std::uint16_t kMode = fmOpenReadWrite | fmShareDenyWrite;
  OpenLog log;
  int rc = 0;
  log.file = TFileStream::TryOpen(fileName, kMode, rc);
  if (!log.file && (rc == ENOENT || !FileExists(fileName))) {
    rc = platform::CreateFileExclusive(fileName);
    if (rc != 0 && rc != EEXIST)
      TFileStream::RaiseOpenError(fileName, true, rc);
    log.created = rc == 0;
    log.file = TFileStream::TryOpen(fileName, kMode, rc);
  }
  if (!log.file) TFileStream::RaiseOpenError(fileName, false, rc);
  log.size = log.file->Seek(0, soEnd);  // the position stays at the end
  return log;
}

// Where a record went and what it replaced, for the roll-back.
struct Placement {
  std::int64_t at = 0;     // where the record starts
  String overwritten;      // the file's bytes from `at` on that the write replaced or cut off
  bool cut = false;        // a file of ours with a cut record: it ends at the new record
  String lead;             // written before the record: the cut line end of the last whole record
};

// True when the file begins with the XML prologue: a file of ours.
bool BeginsWithPrologue(TFileStream& file, std::int64_t size) {
  const auto n = static_cast<std::int64_t>(logrecord::kXmlPrologue.size());
  if (size < n) return false;
  String head(logrecord::kXmlPrologue.size(), '\0');
  file.Seek(0, soBeginning);
  file.ReadBuffer(head.data(), n);
  return head == logrecord::kXmlPrologue;
}

// Where, in `tail` (the bytes from the last '<' of a file of ours that does
// not end in its closing tag), the next record goes when `tail` begins with
// the closing tag of a whole record: a writer was killed after it wrote that
// record but before its closing "</DATA>" was whole, or just after it began
// the next record with one or two blanks over the old "</DATA>". Then the
// offset after the record's closing tag and line end (the line end is
// written again when it is cut); npos for a record that was cut itself.
std::size_t AfterWholeRecord(std::string_view tail, bool& lineEndCut) {
  lineEndCut = false;
  if (!tail.starts_with("</")) return std::string_view::npos;
  const std::size_t gt = tail.find('>');
  if (gt == std::string_view::npos) return std::string_view::npos;
  const std::string_view rest = tail.substr(gt + 1);
  const std::string_view lineEnd = "\r\n";
  if (rest.size() < lineEnd.size()) {
    if (!lineEnd.starts_with(rest)) return std::string_view::npos;
    lineEndCut = true;
    return gt + 1;
  }
  // The killed record's first blanks over the old closing tag.
  const std::string_view closing = logrecord::kXmlClosing;
  const std::string_view after = rest.substr(lineEnd.size());
  if (!rest.starts_with(lineEnd) || after.size() != closing.size() || after[0] != ' ') return std::string_view::npos;
  for (std::size_t i = 1; i < after.size(); ++i)
    if (after[i] != closing[i] && !(i == 1 && after[i] == ' ')) return std::string_view::npos;
  return gt + 1 + lineEnd.size();
}

// Finds where the record goes: at the end of a text file or of an empty XML
// file (after the prologue); over the last '<' of a non-empty XML file. The
// file position is left there.
//
// A file of ours that does not end in its closing tag holds a record cut by
// a crash. The record then goes over the cut one: at the start of its line
// (found by FindLastRecordOpening, as its value may hold '<'), after the
// last whole record when only its first blanks were written, or over what is
// left of "</DATA>" when only that was cut. What lies after the place is
// kept in `overwritten`, so that the write can end the file at the record's
// closing tag and a failed write can put it back.
Placement FindPlace(OpenLog& log, TQZLogFormatting formatting, const String& bytes) {
  Placement p;
  p.at = log.size;
  if (formatting != qzlfXML || log.size == 0) return p;
  TFileStream& file = *log.file;
  auto readAt = [&file](std::int64_t offset, char* buf, std::size_t count) {
    file.Seek(offset, soBeginning);
    file.ReadBuffer(buf, static_cast<std::int64_t>(count));
  };
  logrecord::XmlStart start = logrecord::FindXmlRecordStart(log.size, bytes.size(), readAt);
  p.at = start.Offset;
  p.overwritten = std::move(start.Overwritten);
  const bool closed = p.at + static_cast<std::int64_t>(logrecord::kXmlClosing.size()) == log.size &&
                      p.overwritten.starts_with(logrecord::kXmlClosing);
  if (!closed && BeginsWithPrologue(file, log.size)) {
    // Everything from the last '<' to the end.
    const std::size_t have = p.overwritten.size();
    p.overwritten.resize(static_cast<std::size_t>(log.size - p.at));
    if (p.overwritten.size() > have)
      readAt(p.at + static_cast<std::int64_t>(have), p.overwritten.data() + have, p.overwritten.size() - have);
    bool lineEndCut = false;
    const std::string_view tail = p.overwritten;
    char before = '\0';  // "</DATA>" begins a line; a record's closing tag follows two blanks
    if (p.at > 0) readAt(p.at - 1, &before, 1);
    if (before == '\n' &&
        (tail.starts_with(logrecord::kXmlClosing) || logrecord::kXmlClosing.starts_with(tail))) {
      // The last '<' is that of "</DATA>", cut or followed by more: every
      // record is whole.
    } else if (const std::size_t keep = AfterWholeRecord(p.overwritten, lineEndCut);
               keep != std::string_view::npos) {
      p.at += static_cast<std::int64_t>(keep);
      p.overwritten.erase(0, keep);
      if (lineEndCut) p.lead = "\r\n";
    } else if (const std::int64_t opening = logrecord::FindLastRecordOpening(log.size, readAt);
               opening >= 0 && opening < p.at) {
      // The last '<' lies inside the cut record (its value or its closing
      // tag): the record goes over the whole cut record.
      String before(static_cast<std::size_t>(p.at - opening), '\0');
      readAt(opening, before.data(), before.size());
      p.overwritten.insert(0, before);
      p.at = opening;
    }
    p.cut = true;
  }
  file.Seek(p.at, soBeginning);
  return p;
}

// Writes the record at the place found; an XML file of ours ends at the
// record's closing tag.
void PlaceRecord(OpenLog& log, const Placement& p, const String& bytes) {
  if (!p.lead.empty()) log.file->WriteBuffer(p.lead.data(), static_cast<std::int64_t>(p.lead.size()));
  log.file->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  const std::int64_t end = p.at + static_cast<std::int64_t>(p.lead.size() + bytes.size());
  if (p.cut && end < log.size) log.file->SetSize(end);
}

// Puts the file back as it was after a failed write: a half-written record
// would leave an XML file without its closing tag, and a text file with a
// torn value. Never raises: the write's own error is the one to report.
void RollBack(OpenLog& log, const Placement& p, const String& fileName) noexcept {
  try {
    if (log.created && log.size == 0) {
      platform::RemoveFile(fileName);  // still held: no other writer has it
      return;
    }
    log.file->SetSize(log.size);
    if (!p.overwritten.empty()) {
      log.file->Seek(p.at, soBeginning);
      log.file->WriteBuffer(p.overwritten.data(), static_cast<std::int64_t>(p.overwritten.size()));
    }
  } catch (...) {
  }
}

}  // namespace

void TQZLogBase::DoWriteAsString(const String& fileName, TQZLogFormatting formatting, const String& AName,
                                 const String& AValue) {
  OpenLog log = OpenOrCreate(fileName);
  String xml;  // the XML record; a text record is the value itself
  if (formatting == qzlfXML) {
    xml = logrecord::XmlRecord(AName, AValue);
    if (log.size == 0) xml.insert(0, logrecord::kXmlPrologue);
  }
  const String& bytes = formatting == qzlfXML ? xml : AValue;
  const Placement place = FindPlace(log, formatting, bytes);
  try {
    PlaceRecord(log, place, bytes);
  } catch (...) {
    RollBack(log, place, fileName);
    throw;
  }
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
