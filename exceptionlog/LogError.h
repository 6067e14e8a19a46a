// The exception log: the component that takes over the application's
// handler for unhandled exceptions, filters them by class, appends a report
// of each to its log file as an "ERROR" record and shows the exception; and
// the report sections that describe the application and the machine.
// The report sections are declared in exceptionlog/LogErrorSections.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "exceptionlog/LogErrorSections.h"
#include "exceptionlog/LogStorm.h"
#include "exceptionlog/QZMapFile.h"
#include "host/Forms.h"
#include "host/System.h"
#include "logcore/LogBase.h"

namespace vozez {

// ---------------------------------------------------------------------------
// The exception log component

/// How an exception is shown after it was logged.
enum TQZLErrorDialog { edNone, edStandard, edExtended };
extern const TEnumInfo kQZLErrorDialog;

/// What the error dialog offers.
enum TQZLAOption { laShowSendEMail, laShowSupportLink, laShowSourceLine };
extern const TEnumInfo kQZLAOption;
using TQZLAOptions = TSet<TQZLAOption>;

/// The items of a report, in report order.
enum TQZLFormat {
  lfDate, lfTime, lfPhysAddress, lfExceptionClassName, lfMessage, lfSeparator, lfSourceLine,
  lfApplication, lfActiveControl, lfComputerInfo, lfOSInfo, lfCPUInfo, lfMemoryInfo, lfVideoCard,
};
extern const TEnumInfo kQZLFormat;
using TQZLFormats = TSet<TQZLFormat>;

// The filter values. Each list names, once, the exception classes of one
// filter set in its fixed test order; a name N stands for the value efN and
// the class EN. The enumeration, the value names that form files use and the
// classes the filter tests are all generated from the list, so a value cannot
// be added to one of them and left out of another.
#define VOZEZ_QZ_EXCEPTION_STANDARD(X)                                                                         \
  X(Abort) X(OutOfMemory) X(InOutError) X(IntError) X(DivByZero) X(RangeError) X(IntOverflow) X(MathError)   \
  X(InvalidOp) X(ZeroDivide) X(Overflow) X(Underflow) X(InvalidPointer) X(InvalidCast) X(ConvertError)       \
  X(AccessViolation) X(Privilege) X(StackOverflow) X(ControlC) X(VariantError) X(PropReadOnly)              \
  X(PropWriteOnly) X(ExternalException) X(AssertionFailed) X(AbstractError) X(IntfCastError)               \
  X(InvalidContainer) X(InvalidInsert) X(PackageError) X(Win32Error)
#define VOZEZ_QZ_EXCEPTION_CLASS(X)                                                                            \
  X(StreamError) X(FCreateError) X(FOpenError) X(FilerError) X(ReadError) X(WriteError) X(ClassNotFound)     \
  X(MethodNotFound) X(InvalidImage) X(ResNotFound) X(ListError) X(BitsError) X(StringListError)             \
  X(ComponentError) X(ParserError) X(OutOfResources) X(InvalidOperation) X(Thread)
#define VOZEZ_QZ_EXCEPTION_GRAPHIC(X) X(InvalidGraphic) X(InvalidGraphicOperation)
#define VOZEZ_QZ_EF_VALUE(name) ef##name,

/// Filter values for the run-time library's exception classes: efAbort,
/// efOutOfMemory, ... efWin32Error.
enum TQZExceptionStandard { VOZEZ_QZ_EXCEPTION_STANDARD(VOZEZ_QZ_EF_VALUE) };
extern const TEnumInfo kQZExceptionStandard;
using TQZExceptionStandards = TSet<TQZExceptionStandard>;

/// Filter values for the class library's exception classes: efStreamError,
/// efFCreateError, ... efThread.
enum TQZExceptionClass { VOZEZ_QZ_EXCEPTION_CLASS(VOZEZ_QZ_EF_VALUE) };
extern const TEnumInfo kQZExceptionClass;
using TQZExceptionClasses = TSet<TQZExceptionClass>;

/// Filter values for the graphics library's exception classes:
/// efInvalidGraphic, efInvalidGraphicOperation.
enum TQZExceptionGraphic { VOZEZ_QZ_EXCEPTION_GRAPHIC(VOZEZ_QZ_EF_VALUE) };
extern const TEnumInfo kQZExceptionGraphic;
using TQZExceptionGraphics = TSet<TQZExceptionGraphic>;

#undef VOZEZ_QZ_EF_VALUE

/// Called with the report about to be written: `LogText` may be rewritten,
/// and `Accept` (true on entry) set to false to write nothing.
using TQZLSaveExceptionEvent = TEvent<void(TObject* Sender, Exception& E, String& LogText, bool& Accept)>;

/// Takes over the application's OnException. For each exception it runs the
/// handler that was installed before it, then its own OnException event;
/// when Active and the filters let the exception's class through, it
/// appends a report of the items in Formats to LogFile as one "ERROR"
/// record (OnSaveException may edit or veto it) and shows the exception as
/// ErrorDialog says; otherwise it shows the application's standard message.
///
/// The handler is installed at construction (not in design state) whatever
/// Active holds, and the application's OnException is left unassigned at
/// destruction. Several exception logs chain: the later calls the earlier.
/// An exception raised while an exception is being handled here (by a user
/// event, the report, the write or the display) is shown with the standard
/// message and is neither logged nor passed to the events; the next
/// exception after that is handled as usual. Main thread only.
class TQZExceptionLog : public TQZLogBase {
  VOZEZ_CLASS(TQZExceptionLog, TQZLogBase)
 public:
  /// Every filter value set, the default Formats and Options, ErrorDialog
  /// edExtended; the map file reader reads the executable's name with ".map"
  /// and is based at the program's code base.
  explicit TQZExceptionLog(TComponent* AOwner);
  ~TQZExceptionLog() override;

  /// How an exception is shown after logging. Default edExtended (the error
  /// dialog, exceptionlog/LogDlg.h).
  TQZLErrorDialog ErrorDialog() const { return FErrorDialog; }
  void SetErrorDialog(TQZLErrorDialog v) { FErrorDialog = v; }
  /// Filters. The listed classes are tested in one order (the standard ones
  /// in ordinal order, then the classes, then the graphics ones); the first
  /// that the exception is an instance of decides: the exception is logged
  /// only when that value is in its set. An exception of a class that no
  /// filter lists is always logged. Default all values.
  TQZExceptionStandards FilterStandard() const { return FFilterStandard; }
  void SetFilterStandard(TQZExceptionStandards v) { FFilterStandard = v; }
  TQZExceptionClasses FilterClasses() const { return FFilterClasses; }
  void SetFilterClasses(TQZExceptionClasses v) { FFilterClasses = v; }
  TQZExceptionGraphics FilterGraphics() const { return FFilterGraphics; }
  void SetFilterGraphics(TQZExceptionGraphics v) { FFilterGraphics = v; }
  /// The report items. Default kDefaultFormats.
  TQZLFormats Formats() const { return FFormats; }
  void SetFormats(TQZLFormats v) { FFormats = v; }
  /// What the error dialog offers; laShowSourceLine also makes each
  /// exception's source position be looked up. Default the first two.
  TQZLAOptions Options() const { return FOptions; }
  void SetOptions(TQZLAOptions v) { FOptions = v; }
  /// Runs for every exception, before filtering, also while not Active.
  TExceptionEvent OnException() const { return FOnException; }
  void SetOnException(TExceptionEvent v) { FOnException = v; }
  TQZLSaveExceptionEvent OnSaveException() const { return FOnSaveException; }
  void SetOnSaveException(TQZLSaveExceptionEvent v) { FOnSaveException = v; }

  /// Storm protection: the same class from the same address written more
  /// than StormLimit times within StormSeconds seconds is counted instead,
  /// and one record "<class> at <address> repeated N times" is written when
  /// the storm ends or the log is freed. StormLimit 0 (default) is off;
  /// StormSeconds defaults to 60.
  int StormLimit() const { return FStorm.Limit(); }
  void SetStormLimit(int v) { FStorm.SetLimit(v); }
  int StormSeconds() const { return FStorm.Seconds(); }
  void SetStormSeconds(int v) { FStorm.SetSeconds(v); }

  /// The map file reader, owned by the component and never null. Its
  /// MapFileName and MapFileBase may be changed.
  TQZMapFile* MapFile() const { return FMapFile.get(); }

  static constexpr TQZLFormats kDefaultFormats{lfDate,      lfTime,         lfPhysAddress,   lfMessage,
                                               lfSeparator, lfApplication,  lfActiveControl, lfComputerInfo};

  /// The report sections, read afresh at each call in the form of
  /// Formatting (see TQZReportSections). GetFormattedSource reports the map
  /// file reader's last lookup.
  String GetFormattedSource() const;
  String GetApplicationDetails() const;
  String GetActiveControlDetails() const;
  String GetComputerInfo() const;
  String GetMemoryInfo() const;
  String GetOSInfo() const;
  String GetCPUInfo(bool IncludeSpeed) const;
  String GetVideoCardInfo() const;

  /// Where the sections take their facts from: `facts` (kept by the caller,
  /// alive while set) or, with null, SystemReportFacts().
  void SetReportFacts(const TQZReportFacts* facts) { FFacts = facts; }

  /// While Active (not in design state), hardware faults are exceptions of
  /// this log (see host/FaultSignals.h): a fatal one is reported here before
  /// the process ends. Only one exception log holds the faults at a time, the
  /// last made active; freeing it or making it inactive gives them back.
  void SetActive(bool Value) override;

 private:
  /// The handler installed as the application's OnException.
  void DoException(TObject* Sender, Exception& E);
  /// The report of a fatal fault, in the signal handler.
  static void ReportFatalFault(Exception& E, void* log);
  /// Whether the record of `E` is written (storm protection); writes the
  /// summaries of storms that ended.
  bool AdmitRecord(Exception& E);
  void WriteStormSummaries(const std::vector<TQZExceptionStorm::Summary>& ended);
  void HandleException(TObject* Sender, Exception& E);
  bool ExceptionIsLogged(const Exception& E) const;
  String FormatItem(const char* Element, const String& Value) const;
  String BuildReport(Exception& E);
  void ShowStandard(Exception& E);
  /// Prepares, shows modally and frees the error dialog for E
  /// (exceptionlog/LogErrorDialog.cpp).
  void ShowErrorDialog(Exception& E);
  /// The dialog's e-mail action: SendLogByMail with SendTo.AttachScreenShot
  /// set to IncludeScreenshot for the call, and put back afterwards, also
  /// when the send raises.
  void ActivateMail(TObject* Sender, bool IncludeScreenshot);
  /// The dialog's web action: SendLogByWWW.
  void ActiveWeb(TObject* Sender);
  TQZReportSections Sections() const;

  bool InternalProcessing = false;
  TExceptionEvent FoldOnException;
  TExceptionEvent FOnException;
  TQZLSaveExceptionEvent FOnSaveException;
  TQZLErrorDialog FErrorDialog = edExtended;
  TQZExceptionStandards FFilterStandard;
  TQZExceptionClasses FFilterClasses;
  TQZExceptionGraphics FFilterGraphics;
  TQZLFormats FFormats;
  TQZLAOptions FOptions;
  std::unique_ptr<TQZMapFile> FMapFile;
  const TQZReportFacts* FFacts = nullptr;
  TQZExceptionStorm FStorm;
};

}  // namespace vozez
