// The package: palette registration, its resources, and classes created by
// name from a form file in a statically linked program that names none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "host/Graphics.h"
#include "host/Resources.h"
#include "host/SysUtils.h"
#include "RunProgram.h"
#include "package/LogReg.h"

namespace vozez {
namespace {

// The palette in the package's order.
const char* const kPaletteOrder[] = {"TQZExceptionLog", "TQZAppLog",      "TQZDatasetLog",     "TQZFileLog",
                                     "TQZNTEventLog",   "TQZRegistryLog", "TQZLCheckProcessor"};

// Checks the package's palette registration, its bitmap and description resources, and that a
// statically linked form reader creates each palette class by name. PageClasses collects, in
// palette order, the class names of entries on the package's page. The tests compare that list
// with kPaletteOrder and the package's own class list, look up each class's bitmap, and build form
// text that a child program reads back. Register is called repeatedly to show that repeats add
// nothing.
std::vector<String> PageClasses() {
  std::vector<String> names;
  for (const TPaletteEntry& e : PaletteEntries())
    if (e.Page == "ZIVararu") names.push_back(e.Class->ClassName());
  return names;
}

TEST(LogRegTest, RegisterPutsTheComponentsOnThePageInOrderOnce) {
  Register();
  const std::vector<String> first = PageClasses();
  const std::vector<String> expected(std::begin(kPaletteOrder), std::end(kPaletteOrder));
  EXPECT_EQ(first, expected);
  // GetClass is what form files use to create a class by name, so each class must be found there
  // as well as on the page.
  for (const char* name : kPaletteOrder) EXPECT_NE(GetClass(name), nullptr) << name << " is registered for form files";
  Register();
  EXPECT_EQ(PageClasses(), first) << "a second call changes nothing";
  std::vector<String> fromList;
  for (TClass c : PackageComponentClasses()) fromList.push_back(c->ClassName());
  EXPECT_EQ(fromList, first);
}

TEST(LogRegTest, PaletteBitmapsAreNamedAfterTheirClassesWithTheirSizes) {
  const std::vector<String> names = PaletteBitmapNames();
  // Eight names: the seven palette classes, upper-cased, plus TQZSHELLLOG.
  ASSERT_EQ(names.size(), 8u);
  for (TClass c : PackageComponentClasses())
    EXPECT_NE(std::find(names.begin(), names.end(), UpperCase(c->ClassName())), names.end()) << c->ClassName();
  EXPECT_NE(std::find(names.begin(), names.end(), "TQZSHELLLOG"), names.end());
  for (const String& name : names) {
    SCOPED_TRACE(name);
    TBitmap b;
    ASSERT_NO_THROW(b.LoadFromResourceName(0, name));
    EXPECT_EQ(b.Width(), 24);
    EXPECT_EQ(b.Height(), 24);
    // Each is 24 by 24 pixels; only TQZLCHECKPROCESSOR is 8-bit, and the others are 4-bit.
    EXPECT_EQ(b.PixelFormat(), name == "TQZLCHECKPROCESSOR" ? pf8bit : pf4bit);
  }
  TBitmap mark;
  mark.LoadFromResourceName(0, "QZL_FAILED");
  EXPECT_EQ(mark.Width(), 16);
  EXPECT_EQ(mark.Height(), 16);
  EXPECT_EQ(mark.PixelFormat(), pf8bit);
  EXPECT_EQ(mark.PixelColor(0, 0), TColor(0xFF00FF));
}

TEST(LogRegTest, DescriptionIsUtf16Text) {
  const auto bytes = FindResource("DESCRIPTION");
  // UTF-16 needs an even byte count; at least two code units are needed, and the first unit's
  // bytes, 'Z' then 0, show low-byte-first order.
  ASSERT_EQ(bytes.size() % 2, 0u);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 'Z');
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(PackageDescription().rfind("ZIVararu: log component suite.", 0), 0u) << PackageDescription();
}

TEST(LogRegTest, EveryPaletteClassIsCreatedByNameInAStaticProgramThatNamesNone) {
  if (!VOZEZ_PACKAGE_STATIC) GTEST_SKIP() << "the libraries are shared in this build";
  Register();
  String form = "object Root: TForm\n";
  String expected = "Root: TForm\n";
  int i = 0;
  for (const String& cls : PageClasses()) {
    // Components are named C1, C2… in page order, so the first expected line is "C1:
    // TQZExceptionLog".
    const String name = "C" + IntToStr(++i);
    form += "  object " + name + ": " + cls + "\n  end\n";
    expected += name + ": " + cls + "\n";
  }
  form += "end\n";
  // The process id keeps the files of concurrent runs apart; the file is removed before the result
  // is checked.
  const String path = String(::testing::TempDir()) + "palette-" + IntToStr(::getpid()) + ".txt";
  std::ofstream(path) << form;
  const testing::ProgramResult r = testing::RunProgram(String(VOZEZ_FORM_BY_NAME) + " " + path);
  std::remove(path.c_str());
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace vozez
