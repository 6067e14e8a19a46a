#include "exceptionlog/LogError.h"

#include "host/FaultSignals.h"
#include "host/Modules.h"
#include "host/SysUtils.h"

namespace vozez {

const TEnumInfo kQZLErrorDialog{"TQZLErrorDialog", {"edNone", "edStandard", "edExtended"}};
const TEnumInfo kQZLAOption{"TQZLAOption", {"laShowSendEMail", "laShowSupportLink", "laShowSourceLine"}};
const TEnumInfo kQZLFormat{"TQZLFormat",
                           {"lfDate", "lfTime", "lfPhysAddress", "lfExceptionClassName", "lfMessage",
                            "lfSeparator", "lfSourceLine", "lfApplication", "lfActiveControl",
                            "lfComputerInfo", "lfOSInfo", "lfCPUInfo", "lfMemoryInfo", "lfVideoCard"}};
namespace {

// One row per filter value: the value, its name and its class, generated
// from the lists in the header.
template <class E>
struct FilterValue {
  E value;
  const char* name;
  const TClassInfo& (*cls)();
};
#define VOZEZ_QZ_FILTER_ROW(name) {ef##name, "ef" #name, &E##name::StaticClass},
constexpr FilterValue<TQZExceptionStandard> kStandardRows[] = {VOZEZ_QZ_EXCEPTION_STANDARD(VOZEZ_QZ_FILTER_ROW)};
constexpr FilterValue<TQZExceptionClass> kClassRows[] = {VOZEZ_QZ_EXCEPTION_CLASS(VOZEZ_QZ_FILTER_ROW)};
constexpr FilterValue<TQZExceptionGraphic> kGraphicRows[] = {VOZEZ_QZ_EXCEPTION_GRAPHIC(VOZEZ_QZ_FILTER_ROW)};
#undef VOZEZ_QZ_FILTER_ROW

// Row i holds value i: the rows are the enumeration in order, so a set's bit
// n, the name n and the class n are one value.
template <class E, std::size_t N>
constexpr bool InValueOrder(const FilterValue<E> (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(rows[i].value) != i) return false;
  return true;
}
static_assert(InValueOrder(kStandardRows) && std::size(kStandardRows) == efWin32Error + 1);
static_assert(InValueOrder(kClassRows) && std::size(kClassRows) == efThread + 1);
static_assert(InValueOrder(kGraphicRows) && std::size(kGraphicRows) == efInvalidGraphicOperation + 1);
// A set holds at most 64 values.
static_assert(std::size(kStandardRows) <= 64 && std::size(kClassRows) <= 64 && std::size(kGraphicRows) <= 64);

template <class E, std::size_t N>
std::vector<const char*> NamesOf(const FilterValue<E> (&rows)[N]) {
  std::vector<const char*> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

// Every value of a filter set: the default of each filter property.
template <class E, std::size_t N>
constexpr TSet<E> AllOf(const FilterValue<E> (&rows)[N]) {
  return TSet<E>::Range(rows[N - 1].value);
}

}  // namespace

const TEnumInfo kQZExceptionStandard{"TQZExceptionStandard", NamesOf(kStandardRows)};
const TEnumInfo kQZExceptionClass{"TQZExceptionClass", NamesOf(kClassRows)};
const TEnumInfo kQZExceptionGraphic{"TQZExceptionGraphic", NamesOf(kGraphicRows)};

namespace {

constexpr auto kAllStandard = AllOf(kStandardRows);
constexpr auto kAllClasses = AllOf(kClassRows);
constexpr auto kAllGraphics = AllOf(kGraphicRows);
constexpr TQZLAOptions kDefaultOptions{laShowSendEMail, laShowSupportLink};

// The filter tables in their test order: which class, which filter set,
// which value of it.
enum class Filter { Standard, Classes, Graphics };
struct FilterRow {
  TClass cls;
  Filter filter;
  unsigned value;
};

template <class E, std::size_t N>
void AddRows(std::vector<FilterRow>& r, const FilterValue<E> (&rows)[N], Filter filter) {
  for (const auto& row : rows) r.push_back({&row.cls(), filter, static_cast<unsigned>(row.value)});
}

const std::vector<FilterRow>& FilterRows() {
  static const std::vector<FilterRow> rows = [] {
    std::vector<FilterRow> r;
    AddRows(r, kStandardRows, Filter::Standard);
    AddRows(r, kClassRows, Filter::Classes);
    AddRows(r, kGraphicRows, Filter::Graphics);
    return r;
  }();
  return rows;
}

constexpr std::size_t kErrorTextBuffer = 2048;

// `s` cut so that it and a terminator fit in `buffer` characters, never
// inside a UTF-8 sequence.
String CutToBuffer(String s, std::size_t buffer) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (s[i] == '\0' || ++chars == buffer) {
      s.resize(i);
      break;
    }
  }
  return s;
}

}  // namespace

const TClassInfo& TQZExceptionLog::StaticClass() {
  using P = TProp<TQZExceptionLog>;
  static const TClassInfo info(
      "TQZExceptionLog", &TQZLogBase::StaticClass(), Constructor<TQZExceptionLog>(), nullptr,
      {
          P::Enum("ErrorDialog", kQZLErrorDialog, &TQZExceptionLog::ErrorDialog, &TQZExceptionLog::SetErrorDialog,
                  edExtended),
          P::Set<TQZExceptionStandard>("FilterStandard", kQZExceptionStandard, &TQZExceptionLog::FilterStandard,
                                       &TQZExceptionLog::SetFilterStandard, kAllStandard),
          P::Set<TQZExceptionClass>("FilterClasses", kQZExceptionClass, &TQZExceptionLog::FilterClasses,
                                    &TQZExceptionLog::SetFilterClasses, kAllClasses),
          P::Set<TQZExceptionGraphic>("FilterGraphics", kQZExceptionGraphic, &TQZExceptionLog::FilterGraphics,
                                      &TQZExceptionLog::SetFilterGraphics, kAllGraphics),
          P::Set<TQZLFormat>("Formats", kQZLFormat, &TQZExceptionLog::Formats, &TQZExceptionLog::SetFormats,
                             kDefaultFormats),
          P::Set<TQZLAOption>("Options", kQZLAOption, &TQZExceptionLog::Options, &TQZExceptionLog::SetOptions,
                              kDefaultOptions),
          P::Event<TExceptionEvent>("OnException", &TQZExceptionLog::OnException, &TQZExceptionLog::SetOnException),
          P::Event<TQZLSaveExceptionEvent>("OnSaveException", &TQZExceptionLog::OnSaveException,
                                           &TQZExceptionLog::SetOnSaveException),
          P::Int("StormLimit", &TQZExceptionLog::StormLimit, &TQZExceptionLog::SetStormLimit, 0),
          P::Int("StormSeconds", &TQZExceptionLog::StormSeconds, &TQZExceptionLog::SetStormSeconds, 60),
      },
      {});
  return info;
}

TQZExceptionLog::TQZExceptionLog(TComponent* AOwner)
    : TQZLogBase(AOwner),
      FFilterStandard(kAllStandard),
      FFilterClasses(kAllClasses),
      FFilterGraphics(kAllGraphics),
      FFormats(kDefaultFormats),
      FOptions(kDefaultOptions),
      FMapFile(std::make_unique<TQZMapFile>()) {
  FMapFile->SetMapFileName(ChangeFileExt(Application()->ExeName(), ".map"));
  // A position-independent program is not loaded at the reader's default
  // base: map offsets count from where its code was loaded.
  FMapFile->SetMapFileBase(CodeBase());
  if (!HasState(csDesigning)) {
    FoldOnException = Application()->OnException();
    Application()->SetOnException(TExceptionEvent::Bind<&TQZExceptionLog::DoException>(this));
  }
}

TQZExceptionLog::~TQZExceptionLog() {
  // Whatever is installed now, and also when this log never installed
  // itself: a chained handler is not put back.
  Application()->SetOnException(nullptr);
  RestoreFaultExceptions(this);
  WriteStormSummaries(FStorm.Flush());
  FMapFile.reset();
}

TQZReportSections TQZExceptionLog::Sections() const {
  return TQZReportSections(FFacts ? *FFacts : SystemReportFacts(), Formatting() == qzlfText);
}

String TQZExceptionLog::GetFormattedSource() const {
  return TQZReportSections::GetFormattedSource({FMapFile->ExceptionAnalyzed(), FMapFile->ExceptUnitName(),
                                                FMapFile->ExceptMethodName(), FMapFile->ExceptLineNumber()});
}
String TQZExceptionLog::GetApplicationDetails() const { return Sections().GetApplicationDetails(); }
String TQZExceptionLog::GetActiveControlDetails() const { return Sections().GetActiveControlDetails(); }
String TQZExceptionLog::GetComputerInfo() const { return Sections().GetComputerInfo(); }
String TQZExceptionLog::GetMemoryInfo() const { return Sections().GetMemoryInfo(); }
String TQZExceptionLog::GetOSInfo() const { return Sections().GetOSInfo(); }
String TQZExceptionLog::GetCPUInfo(bool IncludeSpeed) const { return Sections().GetCPUInfo(IncludeSpeed); }
String TQZExceptionLog::GetVideoCardInfo() const { return Sections().GetVideoCardInfo(); }

bool TQZExceptionLog::ExceptionIsLogged(const Exception& E) const {
  for (const FilterRow& row : FilterRows()) {
    if (!E.InheritsFrom(row.cls)) continue;
    switch (row.filter) {
      case Filter::Standard:
        return FFilterStandard.Contains(static_cast<TQZExceptionStandard>(row.value));
      case Filter::Classes:
        return FFilterClasses.Contains(static_cast<TQZExceptionClass>(row.value));
      case Filter::Graphics:
        return FFilterGraphics.Contains(static_cast<TQZExceptionGraphic>(row.value));
    }
  }
  return true;  // classes that no filter names are always logged
}

String TQZExceptionLog::FormatItem(const char* Element, const String& Value) const {
  if (Formatting() == qzlfXML) return String("\r\n    <") + Element + ">" + Value + "</" + Element + ">";
  return "\r\n" + Value + " ";
}

String TQZExceptionLog::BuildReport(Exception& E) {
  const String errorText = CutToBuffer(ExceptionErrorMessage(ExceptObject(), ExceptAddr()), kErrorTextBuffer);
  String LogText;
  for (unsigned i = lfDate; i <= lfVideoCard; ++i) {
    const auto item = static_cast<TQZLFormat>(i);
    if (item == lfSeparator || !FFormats.Contains(item)) continue;
    const char* element = "";
    String value;
    switch (item) {
      case lfDate: element = "DATE"; value = FormatDateTime("c", Date()); break;
      case lfTime: element = "TIME"; value = FormatDateTime("tt", Time()); break;
      case lfPhysAddress: element = "ADDRESS"; value = Format("Phys.addr: %p", {ExceptAddr()}); break;
      case lfExceptionClassName: element = "CLASSNAME"; value = Format("Classname: %s", {E.ClassName()}); break;
      case lfMessage: element = "MESSAGE"; value = Format("Message: %s", {errorText}); break;
      case lfSourceLine: element = "LINE"; value = GetFormattedSource(); break;
      case lfApplication: element = "APPLICATION"; value = GetApplicationDetails(); break;
      case lfActiveControl: element = "CONTROL"; value = GetActiveControlDetails(); break;
      case lfComputerInfo: element = "MACHINE"; value = GetComputerInfo(); break;
      case lfOSInfo: element = "OS"; value = GetOSInfo(); break;
      case lfCPUInfo: element = "CPU"; value = GetCPUInfo(false); break;
      case lfMemoryInfo: element = "MEMORY"; value = GetMemoryInfo(); break;
      case lfVideoCard: element = "VIDEO"; value = GetVideoCardInfo(); break;
      case lfSeparator: break;
    }
    LogText += FormatItem(element, value);
  }
  if (Formatting() == qzlfText) {
    if (FFormats.Contains(lfSeparator)) LogText += String("\r\n") + kQZSeparatorLine;
    LogText += "\r\n";
  }
  return LogText;
}

void TQZExceptionLog::ShowStandard(Exception& E) { Application()->ShowException(E); }

void TQZExceptionLog::HandleException(TObject* Sender, Exception& E) {
  FoldOnException(Sender, E);
  FOnException(Sender, E);
  if (!Active() || !ExceptionIsLogged(E)) {
    ShowStandard(E);
    return;
  }
  if (FOptions.Contains(laShowSourceLine) || FFormats.Contains(lfSourceLine)) FMapFile->LoadExceptionData(nullptr);
  if (!LogFile().empty() && AdmitRecord(E)) {
    String LogText = BuildReport(E);
    bool Accept = true;
    FOnSaveException(Sender, E, LogText, Accept);
    if (Accept) WriteAsString("ERROR", LogText);
  }
  switch (FErrorDialog) {
    case edNone: break;
    case edStandard: ShowStandard(E); break;
    case edExtended: ShowErrorDialog(E); break;
  }
}

void TQZExceptionLog::DoException(TObject* Sender, Exception& E) {
  if (InternalProcessing) {
    // An exception raised while another one is being handled here (by a
    // user event, the report, the write or the display).
    ShowStandard(E);
    return;
  }
  InternalProcessing = true;
  // The guard is cleared on every way out, so that a failure while handling
  // one exception does not stop the handling of all later ones.
  struct ClearGuard {
    bool& guard;
    ~ClearGuard() { guard = false; }
  } clearGuard{InternalProcessing};
  try {
    HandleException(Sender, E);
  } catch (Exception& escaping) {
    // Shown as a re-entering exception is; the guard is still set here.
    ShowStandard(escaping);
  } catch (const std::exception& escaping) {
    Exception wrapped(escaping.what());
    ShowStandard(wrapped);
  }
}

// Form files name this class; it is known from start-up. The library's users
// are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_LogError() {
  static const bool registered = (RegisterClass(&TQZExceptionLog::StaticClass()), true);
  return registered;
}
namespace {
[[maybe_unused]] const bool unitRegistered = vozez_unit_LogError();
}  // namespace

}  // namespace vozez
