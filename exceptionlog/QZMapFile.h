// The map file reader: turns a code address of the running program into the
// unit, the procedure and the source line that contain it, by reading the
// text map file of the program (see tools/vozez-mapgen for how one is made).
//
// The file is read once per file name, when the first lookup needs it. A
// lookup then costs a few binary searches: the load builds an index whose
// answers are, for every address, those of walking the map's lines from the
// top (the order of the lines in the file matters, sorted or not, and
// malformed lines are passed over exactly as such a walk passes over them).
// The first lookup that lands in a unit also finds that unit's block of line
// numbers, by its name, among the headings; later ones reuse it.
//
// Main thread only (or one thread at a time): the reader has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exceptionlog/QZMapIndex.h"
#include "host/Classes.h"
#include "host/SysUtils.h"

namespace vozez {

/// Declared for map file errors. No operation of TQZMapFile raises it: a
/// missing or malformed map gives empty results instead.
VOZEZ_EXCEPTION(EMapFileException, Exception);

/// Reads a map file and resolves code addresses through it.
///
///   TQZMapFile map;
///   map.SetMapFileName("/opt/app/bin/app.map");
///   map.SetMapFileBase(CodeBase());        // see host/Modules.h
///   map.LoadExceptionData(address);
///   // map.ExceptUnitName(), ExceptMethodName(), ExceptLineNumber()
class TQZMapFile : public TObject {
  VOZEZ_CLASS(TQZMapFile, TObject)
 public:
  /// The run-time address of offset 0 that a program loaded at a fixed
  /// address has (hexadecimal 401000). Position-independent programs are
  /// loaded elsewhere: set MapFileBase from CodeBase() for them.
  static constexpr std::uintptr_t kDefaultMapFileBase = 4198400;

  /// Reads no file; all results empty, MapFileBase kDefaultMapFileBase.
  TQZMapFile();
  ~TQZMapFile() override;
  TQZMapFile(const TQZMapFile&) = delete;
  TQZMapFile& operator=(const TQZMapFile&) = delete;

  /// Path of the map file; empty after construction.
  const String& MapFileName() const { return FMapFileName; }
  /// Setting a different name (exact comparison) makes the next lookup read
  /// the file again; setting the same name does nothing.
  void SetMapFileName(const String& Value);

  /// Run-time address that corresponds to offset 0 of the map. Pointer-wide,
  /// so that addresses above 4 GiB resolve. Changing it needs no reload.
  std::uintptr_t MapFileBase() const { return FMapFileBase; }
  void SetMapFileBase(std::uintptr_t v) { FMapFileBase = v; }

  /// Results of the last LoadExceptionData; reset by each call.
  /// Unit (module) found, empty if none.
  const String& ExceptUnitName() const { return FExceptUnitName; }
  /// Public symbol (procedure) found, empty if none.
  const String& ExceptMethodName() const { return FExceptMethodName; }
  /// Source line found, 0 if none.
  int ExceptLineNumber() const { return FExceptLineNumber; }
  /// The looked-up address minus MapFileBase (wrapping), i.e. its map offset.
  std::uintptr_t ExceptAddress() const { return FExceptAddress; }
  /// True when the last LoadExceptionData ran to its end.
  bool ExceptionAnalyzed() const { return FExceptionAnalyzed; }

  /// Resolves `Address`, a run-time code address, or null for the throw site
  /// of the exception being handled on this thread (ExceptAddr). With null
  /// outside a handler the results stay reset and ExceptionAnalyzed false.
  /// Reads the map first if it is not loaded; an error reading an existing
  /// file (EFOpenError, EReadError) reaches the caller and the next call
  /// tries again. A missing file counts as loaded and gives empty results.
  void LoadExceptionData(const void* Address);

  /// Clears `List` and fills it with the unit names of all segment lines in
  /// file order (a unit with several segments is listed once per segment).
  /// Null does nothing. Reads the map first if needed, as LoadExceptionData.
  void LoadUnitNames(TStrings* List);

  /// True once the map was read for the current file name (also when the file
  /// was missing).
  bool MapFileIsLoaded() const { return FMapFileIsLoaded; }

 private:
  void LoadMapFile();
  void BuildIndex();

  bool FMapFileIsLoaded = false;
  String FMapFileName;
  // The file's text; the three sections below are lines of it.
  String FText;
  std::vector<std::string_view> FSegmentData;
  std::vector<std::string_view> FPublicData;
  std::vector<std::string_view> FLineData;
  std::vector<std::size_t> FLineStart;  // offset of each line of FLineData in FText
  std::uintptr_t FMapFileBase = kDefaultMapFileBase;
  std::uintptr_t FExceptAddress = 0;
  int FExceptLineNumber = 0;
  String FExceptMethodName;
  String FExceptUnitName;
  bool FExceptionAnalyzed = false;

  // One index per question, built from the sections above.
  mapindex::UnitIndex FUnits;
  mapindex::ProcedureIndex FProcedures;
  mapindex::LineIndex FLines;
};

}  // namespace vozez
