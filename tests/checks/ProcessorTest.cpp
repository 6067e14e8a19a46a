// The check processor: running, counting, marking, focus and beep, and the
// lifetimes of controls, marks and forms around it.
#include <memory>

#include "ChecksTestUtil.h"

namespace vozez::testing {
namespace {

using K = ui::Recorded::Kind;

// Each test gets a fresh owner component, a CheckForm and a processor that both take that owner.
// The processor pointer is raw and no test deletes it at the end, so its lifetime rests on the
// owner.
class ProcessorTest : public ::testing::Test {
 protected:
  // Keeps the headless backend that QuietHeadless returns, so Beeps can read what the UI calls
  // recorded.
  void SetUp() override { headless = &QuietHeadless(); }
  // Counts every Beep record since the last ClearRecords and checks that each one uses
  // MB_ICONHAND. Records left by showing or focusing the form also count, which is why several
  // tests clear the records before Execute.
  int Beeps() const {
    int n = 0;
    for (const ui::Recorded& r : headless->Records())
      if (r.kind == K::Beep) {
        EXPECT_EQ(r.beepType, MB_ICONHAND);
        ++n;
      }
    return n;
  }
  // The provider's constructor puts it into the processor's collection, so providers line up in
  // call order. Execute visits them in that order when it picks the control to focus.
  TQZLCheckProviderEdit* EditCheck(TEdit* control) {
    auto* p = new TQZLCheckProviderEdit(processor->CheckProviders());
    p->SetCheckControl(control);
    return p;
  }

  ui::HeadlessBackend* headless = nullptr;
  // The declaration order matters: owner must be built before f and processor, because both take
  // its address.
  TComponent owner{nullptr};
  CheckForm f{&owner};
  TQZLCheckProcessor* processor = new TQZLCheckProcessor(&owner);
};

// The built-in mark is a 16 by 16, 8-bit bitmap with a 256-entry palette. It is transparent
// through magenta, so pixel (0,0) shows the background and the centre pixel (7,7) shows the drawn
// mark.
TEST_F(ProcessorTest, DefaultsAndTheDefaultFailureMark) {
  EXPECT_TRUE(processor->BeepOnError());
  EXPECT_EQ(processor->CheckProviders()->Count(), 0);
  auto* mark = dynamic_cast<TBitmap*>(processor->DefaultPicture()->Graphic());
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Width(), 16);
  EXPECT_EQ(mark->Height(), 16);
  EXPECT_EQ(mark->PixelFormat(), pf8bit);
  EXPECT_EQ(mark->Palette().size(), 256u);
  EXPECT_TRUE(mark->Transparent());
  EXPECT_EQ(mark->TransparentColor(), TColor(0xFF00FF));
  EXPECT_EQ(mark->PixelColor(0, 0), TColor(0xFF00FF)) << "the background is magenta";
  EXPECT_NE(mark->PixelColor(7, 7), TColor(0xFF00FF)) << "the mark itself is not";
  EXPECT_TRUE(processor->IsDefaultPictureDefault());
}

// With an empty collection nothing can fail, so Execute returns true and stays silent.
TEST_F(ProcessorTest, NoProvidersPassWithoutABeep) {
  EXPECT_TRUE(processor->Execute());
  EXPECT_EQ(processor->FailedCount(), 0);
  EXPECT_EQ(Beeps(), 0);
}

// Three empty edits all fail. The first has FocusOnError off, so focus goes to the second, and a
// single beep covers all three failures.
TEST_F(ProcessorTest, ThreeFailuresFocusTheFirstThatMayTakeItAndBeepOnce) {
  TEdit* second = f.Make<TEdit>("edSecond", 200, 10);
  TEdit* third = f.Make<TEdit>("edThird", 200, 40);
  f.form->Show();
  // Focus starts on the check box, so the move to the second edit can be seen.
  f.check->SetFocus();
  TQZLCheckProviderEdit* p1 = EditCheck(f.edit);
  p1->SetFocusOnError(false);
  TQZLCheckProviderEdit* p2 = EditCheck(second);
  TQZLCheckProviderEdit* p3 = EditCheck(third);
  // Drops the records made while the form was shown and focused, so Beeps counts only what Execute
  // does.
  headless->ClearRecords();

  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(processor->FailedCount(), 3);
  EXPECT_EQ(Screen()->ActiveControl(), second);
  EXPECT_EQ(Beeps(), 1);
  // The static_cast to the base type gives the initializer list a single element type.
  for (TQZLCheckProvider* p : {static_cast<TQZLCheckProvider*>(p1), static_cast<TQZLCheckProvider*>(p2),
                               static_cast<TQZLCheckProvider*>(p3)}) {
    SCOPED_TRACE(p->CheckControl()->Name());
    ASSERT_NE(p->LinkedImage(), nullptr);
    EXPECT_TRUE(p->LinkedImage()->Visible());
    // The processor owns each mark, not the form or the provider.
    EXPECT_EQ(p->LinkedImage()->Owner(), processor);
    EXPECT_EQ(p->LinkedImage()->Hint(), "Editbox can not be empty");
  }
}

// With bounds (30, 50, 121, 21) the mark's Left is 30 + 121 + 5 = 156 and its Top is 50. "11"
// fails the range 1 to 10.
TEST_F(ProcessorTest, TheMarkSitsFivePixelsRightOfTheControlTopAligned) {
  f.number->SetBounds(30, 50, 121, 21);
  auto* p = new TQZLCheckProviderNumericEdit(processor->CheckProviders());
  p->SetCheckControl(f.number);
  p->SetMinValue(1);
  p->SetMaxValue(10);
  f.number->SetText("11");
  EXPECT_FALSE(processor->Execute());
  TImage* img = p->LinkedImage();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Parent(), f.form);
  EXPECT_EQ(img->Left(), 30 + 121 + 5);
  EXPECT_EQ(img->Top(), 50);
  EXPECT_EQ(img->Width(), 16);
  EXPECT_EQ(img->Height(), 16);
  EXPECT_TRUE(img->Transparent());
  EXPECT_TRUE(img->AutoSize());
  EXPECT_TRUE(img->ShowHint());
  // The numeric hint formats the bounds with two decimals, so 1 and 10 become 1.00 and 10.00.
  EXPECT_EQ(img->Hint(), "Editbox must contain the value in range betwen 1.00 and 10.00");
  // Equal Data means the mark shows the processor's default picture.
  EXPECT_EQ(img->Picture()->Data(), processor->DefaultPicture()->Data());
}

// A control that is hidden or disabled still gets a visible mark, but focus passes over it to the
// first control that can take it.
TEST_F(ProcessorTest, HiddenOrDisabledControlsAreMarkedButNotFocused) {
  TEdit* hidden = f.Make<TEdit>("edHidden", 200, 10);
  TEdit* disabled = f.Make<TEdit>("edDisabled", 200, 40);
  TEdit* last = f.Make<TEdit>("edLast", 200, 70);
  f.form->Show();
  hidden->Hide();
  disabled->SetEnabled(false);
  TQZLCheckProviderEdit* p1 = EditCheck(hidden);
  TQZLCheckProviderEdit* p2 = EditCheck(disabled);
  TQZLCheckProviderEdit* p3 = EditCheck(last);
  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(Screen()->ActiveControl(), last);
  for (TQZLCheckProviderEdit* p : {p1, p2, p3}) {
    ASSERT_NE(p->LinkedImage(), nullptr);
    EXPECT_TRUE(p->LinkedImage()->Visible());
  }
  EXPECT_EQ(Beeps(), 1);
}

TEST_F(ProcessorTest, NothingFocusableMeansNoFocusChangeButStillOneBeep) {
  // The form is never shown: no control can take the focus.
  EditCheck(f.edit);
  EditCheck(f.number);
  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(Screen()->ActiveControl(), nullptr);
  EXPECT_EQ(Beeps(), 1);
}

// Turning BeepOnError off only silences the beep; the failure and its mark still happen.
TEST_F(ProcessorTest, BeepOnErrorFalseMarksSilently) {
  processor->SetBeepOnError(false);
  TQZLCheckProviderEdit* p = EditCheck(f.edit);
  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(Beeps(), 0);
  ASSERT_NE(p->LinkedImage(), nullptr);
  EXPECT_TRUE(p->LinkedImage()->Visible());
}

// The provider with its own 8 by 6 bitmap gets a mark of that size. The other provider falls back
// to the 16 by 16 default.
TEST_F(ProcessorTest, AProvidersOwnPictureReplacesTheDefault) {
  TQZLCheckProviderEdit* own = EditCheck(f.edit);
  TBitmap* b = own->Picture()->Bitmap();
  b->SetPixelFormat(pf24bit);
  b->SetSize(8, 6);
  TQZLCheckProviderEdit* def = EditCheck(f.number);
  EXPECT_FALSE(processor->Execute());
  ASSERT_NE(own->LinkedImage(), nullptr);
  ASSERT_NE(def->LinkedImage(), nullptr);
  EXPECT_EQ(own->LinkedImage()->Width(), 8);
  EXPECT_EQ(own->LinkedImage()->Height(), 6);
  EXPECT_EQ(own->LinkedImage()->Picture()->Data(), own->Picture()->Data());
  EXPECT_EQ(def->LinkedImage()->Picture()->Data(), processor->DefaultPicture()->Data());
}

TEST_F(ProcessorTest, AProviderThatPassesAfterFailing) {
  TQZLCheckProviderEdit* a = EditCheck(f.edit);
  TQZLCheckProviderEdit* b = EditCheck(f.number);
  // Both edits start empty, so both fail on the first run.
  EXPECT_FALSE(processor->Execute());
  ASSERT_NE(a->LinkedImage(), nullptr);
  TImage* markA = a->LinkedImage();

  // Another provider still fails: the highlight hides the passing one's mark.
  f.edit->SetText("Ann");
  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(a->CheckStatus(), csValid);
  EXPECT_EQ(a->LinkedImage(), markA) << "the mark is kept";
  EXPECT_FALSE(markA->Visible());
  EXPECT_TRUE(b->LinkedImage()->Visible());

  // Fail again, then nothing fails: no highlight, the mark stays in place
  // with an empty picture.
  f.edit->SetText("");
  EXPECT_FALSE(processor->Execute());
  EXPECT_TRUE(markA->Visible());
  f.edit->SetText("Ann");
  f.number->SetText("5");
  headless->ClearRecords();
  EXPECT_TRUE(processor->Execute());
  EXPECT_TRUE(markA->Visible());
  // After a run where every check passes, the marks stay where they are and stay visible, but
  // their pictures are emptied.
  EXPECT_TRUE(markA->Picture()->Empty());
  EXPECT_TRUE(b->LinkedImage()->Picture()->Empty());
  EXPECT_EQ(Beeps(), 0);
}

// FailedCount and HighlightFailed both read only the stored CheckStatus. Setting csFailed by hand
// is enough, and the control's current text is ignored.
TEST_F(ProcessorTest, FailedCountAndHighlightRunNoCheck) {
  TQZLCheckProviderEdit* p = EditCheck(f.edit);
  EXPECT_EQ(processor->FailedCount(), 0);
  p->SetCheckStatus(csFailed);
  EXPECT_EQ(processor->FailedCount(), 1);
  f.edit->SetText("filled");  // would pass if checked
  processor->HighlightFailed();
  EXPECT_EQ(p->CheckStatus(), csFailed);
  ASSERT_NE(p->LinkedImage(), nullptr);
  EXPECT_TRUE(p->LinkedImage()->Visible());
}

// A provider created by Add has no control. Its OnCheck writer forces csFailed, so the provider
// fails and the beep sounds, but no mark is made because there is nowhere to place it.
TEST_F(ProcessorTest, AFailedProviderWithoutAControlGetsNoMark) {
  VerdictWriter writer;
  TQZLCheckProvider* free = processor->CheckProviders()->Add();
  free->SetOnCheck(writer.Event());
  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(free->CheckStatus(), csFailed);
  EXPECT_EQ(free->LinkedImage(), nullptr);
  EXPECT_EQ(Beeps(), 1);
}

// SetDefaultPicture copies the picture, so resizing the source to 9 by 9 afterwards leaves the
// processor at 5 by 5.
TEST_F(ProcessorTest, DefaultPictureAndProvidersAreCopiedIn) {
  TPicture pic;
  pic.Bitmap()->SetSize(5, 5);
  processor->SetDefaultPicture(&pic);
  EXPECT_FALSE(processor->IsDefaultPictureDefault());
  pic.Bitmap()->SetSize(9, 9);
  EXPECT_EQ(processor->DefaultPicture()->Width(), 5) << "later changes of the source do not reach it";

  // The second processor is owned by the same owner, so it is freed with the fixture.
  auto* other = new TQZLCheckProcessor(&owner);
  auto* n = new TQZLCheckProviderNumericEdit(other->CheckProviders());
  n->SetCheckControl(f.number);
  n->SetHintText("Quantity");
  n->SetFocusOnError(false);
  n->SetMaxValue(99);
  EditCheck(f.edit);  // replaced below
  TQZLCheckProviders* before = processor->CheckProviders();
  // The source items are copied into the existing collection: the one edit provider is replaced by
  // a single copy. The copy is of the collection's item class, and the test reads its common
  // settings.
  processor->SetCheckProviders(other->CheckProviders());
  EXPECT_EQ(processor->CheckProviders(), before) << "the collection object is kept";
  ASSERT_EQ(processor->CheckProviders()->Count(), 1);
  TQZLCheckProvider* copy = processor->CheckProviders()->Items(0);
  EXPECT_STREQ(copy->ClassName().c_str(), "TQZLCheckProvider") << "items of the collection's item class";
  EXPECT_EQ(copy->CheckControl(), f.number);
  EXPECT_EQ(copy->HintText(), "Quantity");
  EXPECT_FALSE(copy->FocusOnError());
}

// ---------------------------------------------------------------------------
// Lifetimes (run under AddressSanitizer in the asan preset)

TEST_F(ProcessorTest, AControlFreedWhileItsProviderLives) {
  // Deleting the control clears the provider's CheckControl. The provider then passes, and a
  // forced failure keeps the old mark but hides it.
  TQZLCheckProviderEdit* p = EditCheck(f.edit);
  EXPECT_FALSE(processor->Execute());
  TImage* mark = p->LinkedImage();
  ASSERT_NE(mark, nullptr);
  delete f.edit;
  f.edit = nullptr;
  EXPECT_EQ(p->CheckControl(), nullptr);
  EXPECT_TRUE(processor->Execute()) << "a provider without a control passes";
  p->SetCheckStatus(csFailed);
  processor->HighlightFailed();
  EXPECT_EQ(p->LinkedImage(), mark);
  EXPECT_FALSE(mark->Visible()) << "nowhere to show it";
}

// The processor lives on a separate module, so it outlives the form. holder is declared after
// module, so the CheckForm wrapper is destroyed first at scope exit, while the processor is still
// alive.
TEST_F(ProcessorTest, AFormFreedWhileTheProcessorLivesOnADataModule) {
  TComponent module(nullptr);
  auto* checks = new TQZLCheckProcessor(&module);
  auto* form = new CheckForm(nullptr);
  std::unique_ptr<CheckForm> holder(form);
  auto* p1 = new TQZLCheckProviderEdit(checks->CheckProviders());
  p1->SetCheckControl(form->edit);
  auto* p2 = new TQZLCheckProviderCheckbox(checks->CheckProviders());
  p2->SetCheckControl(form->check);
  EXPECT_FALSE(checks->Execute());
  ASSERT_NE(p1->LinkedImage(), nullptr);
  EXPECT_EQ(p1->LinkedImage()->Parent(), form->form);

  delete form->form;  // frees the controls; the marks lose their parent
  EXPECT_EQ(p1->CheckControl(), nullptr);
  EXPECT_EQ(p2->CheckControl(), nullptr);
  ASSERT_NE(p1->LinkedImage(), nullptr);
  EXPECT_EQ(p1->LinkedImage()->Parent(), nullptr);
  // With both controls gone, every provider passes.
  EXPECT_TRUE(checks->Execute());
  p1->SetCheckStatus(csFailed);
  checks->HighlightFailed();
  EXPECT_FALSE(p1->LinkedImage()->Visible());
}

// When a mark is deleted from outside, the provider's LinkedImage drops to null, and the next
// failing run makes a new mark.
TEST_F(ProcessorTest, AMarkFreedElsewhereIsForgotten) {
  TQZLCheckProviderEdit* p = EditCheck(f.edit);
  EXPECT_FALSE(processor->Execute());
  ASSERT_NE(p->LinkedImage(), nullptr);
  delete p->LinkedImage();
  EXPECT_EQ(p->LinkedImage(), nullptr);
  EXPECT_FALSE(processor->Execute());
  ASSERT_NE(p->LinkedImage(), nullptr) << "a new mark is made";
  EXPECT_TRUE(p->LinkedImage()->Visible());
}

// The marks are children of the form, two for two failures, and deleting the processor removes
// them again.
TEST_F(ProcessorTest, FreeingTheProcessorTakesItsMarksOffTheForm) {
  EditCheck(f.edit);
  EditCheck(f.number);
  const int before = f.form->ControlCount();
  EXPECT_FALSE(processor->Execute());
  EXPECT_EQ(f.form->ControlCount(), before + 2);
  delete processor;
  processor = nullptr;
  EXPECT_EQ(f.form->ControlCount(), before);
}

// The form owns both the processor and the edit, and the test tries both creation orders. Nothing
// is asserted after delete form: the test passes when freeing them together never touches freed
// memory.
TEST_F(ProcessorTest, AProcessorOnTheFormItChecksIsFreedWithIt) {
  for (bool processorFirst : {true, false}) {
    SCOPED_TRACE(processorFirst ? "processor created first" : "controls created first");
    auto* form = new TForm(nullptr);
    TQZLCheckProcessor* checks = processorFirst ? new TQZLCheckProcessor(form) : nullptr;
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    if (!checks) checks = new TQZLCheckProcessor(form);
    auto* p = new TQZLCheckProviderEdit(checks->CheckProviders());
    p->SetCheckControl(edit);
    EXPECT_FALSE(checks->Execute());
    delete form;
  }
}

}  // namespace
}  // namespace vozez::testing
