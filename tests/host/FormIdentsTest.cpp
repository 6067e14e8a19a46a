// Colours and cursors in form files: written by name where the value has
// one, read from a name or a number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "StreamingSample.h"
#include "host/ExtCtrls.h"
#include "host/Forms.h"
#include "host/StdCtrls.h"
#include "host/Streaming.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

class FormIdents : public ::testing::Test {
 protected:
  // Before each test, installs the headless UI backend with echo turned off.
  void SetUp() override { ui::InstallHeadless().SetEcho(false); }

  // A form "Form1" with a panel "Panel1" holding a label "Label1".
  struct Tree {
    // The form is owned here. The panel and label are created with the form as owner and are freed
    // with it, so the raw pointers are only for access.
    std::unique_ptr<TForm> form{new TForm(nullptr)};
    TPanel* panel;
    TLabel* label;
    // The parent chain form, then panel, then label sets the nesting of the written text, which is
    // why the label's lines appear six spaces deep below.
    Tree() {
      form->SetName("Form1");
      panel = new TPanel(form.get());
      panel->SetName("Panel1");
      panel->SetParent(form.get());
      label = new TLabel(form.get());
      label->SetName("Label1");
      label->SetParent(panel);
    }
  };

  // Reads `text` into a new form (whose components the text creates).
  static std::unique_ptr<TForm> Read(const String& text) {
    // ReadComponentFromText fills the given form and creates the child components that the text
    // names.
    auto form = std::make_unique<TForm>(nullptr);
    ReadComponentFromText(text, form.get());
    return form;
  }
  template <class T>
  static T* Child(TForm& form, const char* name) {
    // dynamic_cast gives null for a missing component or one of another class, and the expectation
    // records the failure with the component's name.
    auto* c = dynamic_cast<T*>(form.FindComponent(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
};

TEST_F(FormIdents, MapsNameValuesBothWaysIgnoringCase) {
  // Lookups ignore letter case. A name with extra characters, or an empty one, gives nullopt
  // rather than a partial match.
  EXPECT_EQ(kColorIdents.IdentToInt("clBtnFace"), clBtnFace);
  EXPECT_EQ(kColorIdents.IdentToInt("CLWINDOWTEXT"), clWindowText);
  EXPECT_EQ(kColorIdents.IdentToInt("clBtnFaceX"), std::nullopt);
  EXPECT_EQ(kColorIdents.IdentToInt(""), std::nullopt);
  EXPECT_STREQ(kColorIdents.IntToIdent(clBlue), "clBlue");
  // Values without a name give nullptr, which is the case the writer falls back to a number for.
  EXPECT_EQ(kColorIdents.IntToIdent(0x123456), nullptr);
  EXPECT_EQ(kCursorIdents.IdentToInt("crhandpoint"), crHandPoint);
  EXPECT_STREQ(kCursorIdents.IntToIdent(crHourGlass), "crHourGlass");
  EXPECT_EQ(kCursorIdents.IntToIdent(-7), nullptr);
  // The colour text conversions use the same names.
  EXPECT_EQ(ColorToString(clHighlightText), "clHighlightText");
  EXPECT_EQ(StringToColor("clhighlight"), clHighlight);
}

TEST_F(FormIdents, ColourAndCursorRowsNameTheirValues) {
  struct Row {
    TClass cls;
    const char* name;
    const TIntegerIdents* map;
  };
  // Each property record must carry the matching ident table. Left has none (nullptr), so its
  // values are neither written nor read as names.
  const Row rows[] = {
      {&TControl::StaticClass(), "Color", &kColorIdents},  {&TControl::StaticClass(), "Cursor", &kCursorIdents},
      {&TForm::StaticClass(), "Color", &kColorIdents},     {&TLabel::StaticClass(), "Cursor", &kCursorIdents},
      {&TFont::StaticClass(), "Color", &kColorIdents},     {&TBitmap::StaticClass(), "TransparentColor", &kColorIdents},
      {&TControl::StaticClass(), "Left", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(String(r.cls->ClassName()) + "." + r.name);
    const TPropInfo* info = r.cls->FindProperty(r.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Idents, r.map);
  }
  // A bitmap's transparent colour is stored only once set (otherwise it
  // follows the image).
  TBitmap bmp;
  bmp.SetSize(2, 2);
  const TPropInfo* transparent = GetPropInfo(bmp, "TransparentColor");
  // TransparentColor is not stored until it is set explicitly.
  EXPECT_FALSE(transparent->IsStored(bmp));
  SetOrdProp(bmp, "TransparentColor", clFuchsia);
  EXPECT_TRUE(transparent->IsStored(bmp));
  EXPECT_EQ(bmp.TransparentColor(), clFuchsia);
}

TEST_F(FormIdents, ValuesAreWrittenByNameWhereTheyHaveOneAndReadBack) {
  struct Case {
    const char* what;
    std::function<void(Tree&, int)> set;
    std::function<int(TForm&)> get;
    int value;
    const char* line;  // as written, without the indent
  };
  auto panelColor = [](Tree& t, int v) { t.panel->SetColor(v); };
  auto readPanelColor = [](TForm& f) { return Child<TPanel>(f, "Panel1")->Color(); };
  auto labelCursor = [](Tree& t, int v) { t.label->SetCursor(v); };
  auto readLabelCursor = [](TForm& f) { return Child<TLabel>(f, "Label1")->Cursor(); };
  auto labelFont = [](Tree& t, int v) {
    // ParentFont is cleared first, so the label keeps its own font colour and the expected line
    // "Font.Color = ..." is written.
    t.label->SetParentFont(false);
    t.label->Font()->SetColor(v);
  };
  auto readLabelFont = [](TForm& f) { return Child<TLabel>(f, "Label1")->Font()->Color(); };
  // clBlack is written as a name and not as 0. 0x123456 has no name, so it appears in decimal:
  // 0x12*65536 + 0x34*256 + 0x56 = 1193046. Unnamed system colours and cursors, negative or
  // positive, are also written as numbers.
  const Case cases[] = {
      {"named colour", panelColor, readPanelColor, clBlue, "Color = clBlue\n"},
      {"black is a name, not 0", panelColor, readPanelColor, clBlack, "Color = clBlack\n"},
      {"unnamed colour", panelColor, readPanelColor, 0x123456, "Color = 1193046\n"},
      {"system colour", panelColor, readPanelColor, clWindow, "Color = clWindow\n"},
      {"unnamed system colour", panelColor, readPanelColor, clSystemColor | 3, "Color = -2147483645\n"},
      {"clNone", panelColor, readPanelColor, clNone, "Color = clNone\n"},
      {"font colour", labelFont, readLabelFont, clRed, "Font.Color = clRed\n"},
      {"font system colour", labelFont, readLabelFont, clHighlightText, "Font.Color = clHighlightText\n"},
      {"named cursor", labelCursor, readLabelCursor, crHandPoint, "Cursor = crHandPoint\n"},
      {"unnamed negative cursor", labelCursor, readLabelCursor, -7, "Cursor = -7\n"},
      {"unnamed positive cursor", labelCursor, readLabelCursor, 5, "Cursor = 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    c.set(tree, c.value);
    const String text = WriteComponentToText(tree.form.get());
    // The leading space matches the indentation of a child line, so the check requires a whole
    // line.
    EXPECT_NE(text.find(String(" ") + c.line), String::npos) << text;
    auto back = Read(text);
    EXPECT_EQ(c.get(*back), c.value);
    // Writing the read-back form must reproduce the text exactly, so reading and writing are
    // inverse.
    EXPECT_EQ(WriteComponentToText(back.get()), text);
  }
}

TEST_F(FormIdents, FileWithNamesAndNumbersLoads) {
  // Names in any letter case; numbers decimal, hexadecimal and negative as
  // written before names were used.
  auto form = Read(R"(object Form1: TForm
  Color = clBtnFace
  Cursor = crHourGlass
  Font.Color = clWindowText
  object Panel1: TPanel
    Color = CLWINDOW
    Cursor = crHandPoint
    object Label1: TLabel
      Cursor = -21
      ParentFont = False
      Font.Color = $FF0000
    end
  end
  object Panel2: TPanel
    Color = -2147483634
    Cursor = crarrow
  end
end
)");
  EXPECT_EQ(form->Color(), clBtnFace);
  EXPECT_EQ(form->Cursor(), crHourGlass);
  EXPECT_EQ(form->Font()->Color(), clWindowText);
  EXPECT_EQ(Child<TPanel>(*form, "Panel1")->Color(), clWindow);
  EXPECT_EQ(Child<TPanel>(*form, "Panel1")->Cursor(), crHandPoint);
  // -21 in the file reads as crHandPoint, so a number and the name for the same value are
  // interchangeable.
  EXPECT_EQ(Child<TLabel>(*form, "Label1")->Cursor(), crHandPoint);
  // $FF0000 is hexadecimal with the $ prefix and reads as clBlue.
  EXPECT_EQ(Child<TLabel>(*form, "Label1")->Font()->Color(), clBlue);
  EXPECT_EQ(Child<TPanel>(*form, "Panel2")->Color(), clHighlightText);
  EXPECT_EQ(Child<TPanel>(*form, "Panel2")->Cursor(), crArrow);
}

TEST_F(FormIdents, UnknownNamesAreRefusedWithTheLineAndProperty) {
  struct Case {
    const char* body;  // the form's third line on
    const char* message;
  };
  const Case cases[] = {
      {"  Color = clNoSuchColour\n", "Line 3: Error reading Form1.Color: Invalid property value"},
      {"  Font.Color = clHandPoint\n", "Line 3: Error reading Form1.Font.Color: Invalid property value"},
      {"  Cursor = clBlue\n", "Line 3: Error reading Form1.Cursor: Invalid property value"},
      {"  Color = -clBlue\n", "Line 3: Error reading Form1.Color: Invalid property value"},
      {"  Left = clBlue\n", "Line 3: Error reading Form1.Left: Invalid property value"},
      {"  object Panel1: TPanel\n    Cursor = crNone\n  end\n",
       "Line 4: Error reading Panel1.Cursor: Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TForm form(nullptr);
    const TColor before = form.Color();
    try {
      ReadComponentFromText(String("object Form1: TForm\n  Left = 3\n") + c.body + "end\n", &form);
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A refused read leaves the form's colour as it was.
    EXPECT_EQ(form.Color(), before);
    // Panel1, created before the failing line, must be freed with the rest of the read.
    EXPECT_EQ(form.FindComponent("Panel1"), nullptr) << "what the read created is freed";
  }
}

TEST_F(FormIdents, WrittenFormReadsBackIdentical) {
  Tree tree;
  tree.form->SetColor(clWindow);
  tree.form->SetCursor(crIBeam);
  tree.form->Font()->SetColor(clMaroon);
  // 0xABCDEF is unnamed and is written as 171*65536 + 205*256 + 239 = 11259375.
  tree.panel->SetColor(0x00ABCDEF);
  tree.panel->SetCursor(-3);
  tree.label->SetParentFont(false);
  tree.label->Font()->SetColor(clSystemColor | 30);
  tree.label->SetCursor(crHandPoint);
  const String text = WriteComponentToText(tree.form.get());
  // Each nesting level indents two more spaces: the form's lines at two, the panel's at four, the
  // label's at six.
  for (const char* line : {"  Color = clWindow\n", "  Cursor = crIBeam\n", "  Font.Color = clMaroon\n",
                           "    Color = 11259375\n", "    Cursor = -3\n", "      Cursor = crHandPoint\n",
                           "      Font.Color = -2147483618\n"})
    EXPECT_NE(text.find(line), String::npos) << line << text;
  auto back = Read(text);
  EXPECT_EQ(back->Color(), clWindow);
  EXPECT_EQ(back->Font()->Color(), clMaroon);
  EXPECT_EQ(Child<TPanel>(*back, "Panel1")->Color(), 0x00ABCDEF);
  EXPECT_EQ(Child<TLabel>(*back, "Label1")->Font()->Color(), clSystemColor | 30);
  EXPECT_EQ(WriteComponentToText(back.get()), text);
}

// The fuzzer's seed with named values reads (so that it reaches the writer
// and the read-back check, not only the error paths).
TEST_F(FormIdents, FuzzSeedWithNamesReads) {
  // Registers the sample classes so that the class names in the seed resolve.
  sample::RegisterSampleClasses();
  std::ifstream in(std::filesystem::path(VOZEZ_FORM_CORPUS_DIR) / "named_integers.txt", std::ios::binary);
  std::ostringstream seed;
  seed << in.rdbuf();
  // A null owner makes the reader create the root component itself, which the unique_ptr then
  // owns.
  std::unique_ptr<TComponent> root(CreateComponentFromText(seed.str(), nullptr));
  auto panel = [&](const char* name) { return dynamic_cast<sample::TSamplePanel*>(root->FindComponent(name)); };
  // Stops the test if the seed did not produce Panel2 of the sample panel class.
  ASSERT_NE(panel("Panel2"), nullptr);
  EXPECT_EQ(panel("Panel1")->Color(), clBtnFace);
  EXPECT_EQ(panel("Panel2")->Color(), clBlue);
  EXPECT_EQ(panel("Panel2")->Cursor(), -7);
  EXPECT_EQ(panel("Panel3")->Color(), clSystemColor | 3);
  EXPECT_EQ(panel("Panel4")->Cursor(), crHourGlass);
  const String text = WriteComponentToText(root.get());
  // The root's children are indented four spaces. The output shows both writer paths: a name for a
  // named value and decimal for 0x123456.
  EXPECT_NE(text.find("    Cursor = crHandPoint\n"), String::npos) << text;
  EXPECT_NE(text.find("    Color = 1193046\n"), String::npos) << text;
}

}  // namespace
}  // namespace vozez
