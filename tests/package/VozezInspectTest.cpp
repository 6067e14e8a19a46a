// vozez-inspect: the palette, a form file's tree and the palette bitmaps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "RunProgram.h"
#include "host/Graphics.h"
#include "host/SysUtils.h"

namespace vozez::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the test temp directory, created in SetUp and removed with
// everything in it by TearDown. Run puts the VOZEZ_INSPECT macro, which must expand to a string,
// in front of the arguments and runs the result through the shell.
class VozezInspect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that share one TempDir out of each
    // other's files.
    dir_ = fs::path(::testing::TempDir()) / ("inspect-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // RunProgram merges standard error into out by default, so the error texts that
  // BadFormsAndUsageFail looks for are found in r.out.
  ProgramResult Run(const std::string& args) { return RunProgram(std::string(VOZEZ_INSPECT) + " " + args); }
  std::string Write(const char* name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any program reads the returned path.
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(VozezInspect, PaletteListsThePageClassesAndPropertiesWithDefaults) {
  const ProgramResult r = Run("palette");
  ASSERT_EQ(r.rc, 0) << r.out;
  // rfind with position 0 returns 0 only when the output starts with this text, so this checks for
  // a prefix and not just any occurrence.
  EXPECT_EQ(r.out.rfind("page ZIVararu\n", 0), 0u) << r.out;
  const auto ex = r.out.find("\n  TQZExceptionLog (TQZLogBase)\n");
  const auto app = r.out.find("\n  TQZAppLog (TQZLogBase)\n");
  const auto checks = r.out.find("\n  TQZLCheckProcessor (TComponent)\n");
  ASSERT_NE(ex, std::string::npos);
  ASSERT_NE(app, std::string::npos);
  ASSERT_NE(checks, std::string::npos);
  // Comparing the found positions proves the classes come in this order, not only that each is
  // present.
  EXPECT_LT(ex, app);
  EXPECT_LT(app, checks);
  // The indentation grows by two spaces per level: classes at two, their properties at four, a
  // collection's item class at six and that item's properties at eight.
  for (const char* line : {"    LogFile: String = 'qzevents.log'\n", "    BeepOnError: Boolean = True\n",
                           "    DefaultPicture: TPicture (stored when it differs)\n",
                           "    Formatting: TQZLogFormatting = qzlfText\n", "      items: TQZLCheckProvider\n",
                           "        FocusOnError: Boolean = True\n", "        HintText: String (stored when it differs)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST_F(VozezInspect, FormPrintsTheTreeWithEveryStoredProperty) {
  const std::string path = Write("order.txt",
                                 "object frmOrder: TForm\n"
                                 "  object edQuantity: TEdit\n"
                                 "    Left = 12\n"
                                 "  end\n"
                                 "  object Checks: TQZLCheckProcessor\n"
                                 "    BeepOnError = False\n"
                                 "    CheckProviders = <\n"
                                 "      item: TQZLCheckProviderNumericEdit\n"
                                 "        CheckControl = edQuantity\n"
                                 "        HintText = 'How ''many''?'\n"
                                 "        MaxValue = 12.5\n"
                                 "      end\n"
                                 "      item\n"
                                 "      end>\n"
                                 "  end\n"
                                 "end\n");
  // The form text gives the collection two items, and the second item names no class.
  const ProgramResult r = Run("form " + path);
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out.rfind("frmOrder: TForm\n", 0), 0u) << r.out;
  // Items are numbered from 0 in the output. The item without a class name prints as
  // TQZLCheckProvider. The quoted string keeps its doubled quotes exactly as it was written in the
  // file.
  const char* expected =
      "  Checks: TQZLCheckProcessor\n"
      "    BeepOnError = False\n"
      "    CheckProviders = (2 items)\n"
      "      item 0: TQZLCheckProviderNumericEdit\n"
      "        CheckControl = edQuantity\n"
      "        HintText = 'How ''many''?'\n"
      "        MaxValue = 12.5\n"
      "      item 1: TQZLCheckProvider\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  edQuantity: TEdit\n    Left = 12\n"), std::string::npos) << r.out;
}

// Form errors must exit with 1 and usage errors with 2. In every case the output must contain the
// given text: the file name, a line-numbered message, or the usage line.
TEST_F(VozezInspect, BadFormsAndUsageFail) {
  struct Case {
    const char* name;
    std::string args;
    int rc;
    const char* message;
  } const cases[] = {
      {"missing file", "form " + (dir_ / "none.txt").string(), 1, "none.txt"},
      {"unknown class", "form " + Write("bad.txt", "object F: TForm\n  object X: TNoSuchLog\n  end\nend\n"), 1,
       "Line 2: Class TNoSuchLog not found"},
      {"syntax", "form " + Write("syntax.txt", "object F: TForm\n  Caption 'x'\nend\n"), 1, "Line 2"},
      {"no command", "", 2, "usage:"},
      {"unknown command", "list", 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST_F(VozezInspect, BitmapsAreWrittenAsBmpFiles) {
  // The program writes one file per name below into the folder, named in upper case with a .bmp
  // extension.
  const ProgramResult r = Run("bitmaps " + dir_.string());
  ASSERT_EQ(r.rc, 0) << r.out;
  struct Case {
    const char* name;
    int size;
    TPixelFormat format;
  } const cases[] = {
      {"TQZEXCEPTIONLOG", 24, pf4bit}, {"TQZAPPLOG", 24, pf4bit},      {"TQZDATASETLOG", 24, pf4bit},
      {"TQZFILELOG", 24, pf4bit},      {"TQZNTEVENTLOG", 24, pf4bit},  {"TQZREGISTRYLOG", 24, pf4bit},
      {"TQZSHELLLOG", 24, pf4bit},     {"TQZLCHECKPROCESSOR", 24, pf8bit}, {"QZL_FAILED", 16, pf8bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    // ASSERT_NO_THROW ends only this case's checks when the file is missing or cannot be loaded.
    // SCOPED_TRACE still names the case in the failure.
    ASSERT_NO_THROW(b.LoadFromFile((dir_ / (std::string(c.name) + ".bmp")).string()));
    EXPECT_EQ(b.Width(), c.size);
    EXPECT_EQ(b.Height(), c.size);
    EXPECT_EQ(b.PixelFormat(), c.format);
  }
  // A target folder whose parent does not exist makes the command exit with 1.
  EXPECT_EQ(Run("bitmaps " + (dir_ / "missing" / "dir").string()).rc, 1);
}

}  // namespace
}  // namespace vozez::testing
