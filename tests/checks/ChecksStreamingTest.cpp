// Form files with a check processor: every kind of provider with settings
// that differ from the defaults writes and reads back equal.
#include "ChecksTestUtil.h"
#include "host/Streaming.h"

namespace vozez::testing {
namespace {

/// An order form with a published OnCheck handler.
class TOrderForm : public TForm {
  VOZEZ_CLASS(TOrderForm, TForm)
 public:
  using TForm::TForm;
  // Counts its own calls, so the test can see whether the OnCheck handler bound on the read form
  // really ran.
  void QuantityCheck(TObject*) { ++checks; }
  int checks = 0;
};

const TClassInfo& TOrderForm::StaticClass() {
  using P = TProp<TOrderForm>;
  // Publishing QuantityCheck under that name lets the OnCheck handler be written into the text by
  // name and bound again to the read form's method.
  static const TClassInfo info("TOrderForm", &TForm::StaticClass(), Constructor<TOrderForm>(), nullptr, {},
                               {P::Method<TNotifyEvent, &TOrderForm::QuantityCheck>("QuantityCheck")});
  return info;
}

TEST(ChecksStreamingTest, EveryKindWithOwnSettingsRoundTrips) {
  QuietHeadless();
  // CreateComponentFromText can build a TOrderForm from its class name only once the class is
  // registered.
  RegisterClass(&TOrderForm::StaticClass());
  std::unique_ptr<TOrderForm> form(new TOrderForm(nullptr));
  form->SetName("frmOrder");
  // Each control is owned by the form through its constructor and parented here, so the form frees
  // them and the providers can point at them by name.
  auto make = [&](auto* c, const char* name) {
    c->SetName(name);
    c->SetParent(form.get());
    return c;
  };
  TEdit* name = make(new TEdit(form.get()), "edName");
  TMemo* address = make(new TMemo(form.get()), "mmAddress");
  TEdit* quantity = make(new TEdit(form.get()), "edQuantity");
  TCheckBox* terms = make(new TCheckBox(form.get()), "cbTerms");
  TComboBox* country = make(new TComboBox(form.get()), "cbxCountry");
  auto* checks = new TQZLCheckProcessor(form.get());
  checks->SetName("Checks");
  checks->SetBeepOnError(false);
  // A 3x2, 24-bit bitmap with one red pixel differs from the default picture, so it must be
  // stored; the read copy is compared by its Data.
  TPicture own;
  own.Bitmap()->SetPixelFormat(pf24bit);
  own.Bitmap()->SetSize(3, 2);
  own.Bitmap()->Canvas()->SetPixel(1, 1, clRed);
  checks->SetDefaultPicture(&own);
  TQZLCheckProviders* ps = checks->CheckProviders();

  // Add makes the plain base provider; the others join the collection through their constructors
  // in this order, giving six items that the kinds array checks one by one.
  TQZLCheckProvider* base = ps->Add();
  base->SetHintText("Free rule failed");
  base->SetFocusOnError(false);
  base->SetPicture(&own);
  auto* edit = new TQZLCheckProviderEdit(ps);
  edit->SetCheckControl(name);
  edit->SetRequired(false);
  auto* memo = new TQZLCheckProviderEdit(ps);
  memo->SetCheckControl(address);
  memo->SetHintText("Where to?");
  auto* numeric = new TQZLCheckProviderNumericEdit(ps);
  numeric->SetCheckControl(quantity);
  numeric->SetMinValue(1);
  numeric->SetMaxValue(99.5);
  numeric->SetOnCheck(TNotifyEvent::Bind<&TOrderForm::QuantityCheck>(form.get()));
  auto* box = new TQZLCheckProviderCheckbox(ps);
  box->SetCheckControl(terms);
  box->SetChecked(false);
  auto* combo = new TQZLCheckProviderCombobox(ps);
  combo->SetCheckControl(country);
  combo->SetRequired(false);
  // The trailing space makes this hint differ from the default, so it is stored; the default text
  // without the space must not appear.
  combo->SetHintText("Editbox can not be empty ");

  const String text = WriteComponentToText(form.get());
  EXPECT_NE(text.find("item: TQZLCheckProviderNumericEdit"), String::npos) << text;
  EXPECT_EQ(text.find("HintText = 'Editbox can not be empty'"), String::npos) << "default hints are not stored";
  EXPECT_EQ(text.find("MinValue = 0"), String::npos);

  std::unique_ptr<TComponent> read(CreateComponentFromText(text, nullptr));
  auto* back = dynamic_cast<TOrderForm*>(read.get());
  ASSERT_NE(back, nullptr);
  // Writing the read form must give back the same text, so nothing was lost, added or reordered
  // when reading.
  EXPECT_EQ(WriteComponentToText(back), text);
  auto* checks2 = dynamic_cast<TQZLCheckProcessor*>(back->FindComponent("Checks"));
  ASSERT_NE(checks2, nullptr);
  EXPECT_FALSE(checks2->BeepOnError());
  EXPECT_EQ(checks2->DefaultPicture()->Data(), own.Data());
  TQZLCheckProviders* ps2 = checks2->CheckProviders();
  ASSERT_EQ(ps2->Count(), 6);
  const char* kinds[] = {"TQZLCheckProvider",           "TQZLCheckProviderEdit",     "TQZLCheckProviderEdit",
                         "TQZLCheckProviderNumericEdit", "TQZLCheckProviderCheckbox", "TQZLCheckProviderCombobox"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(ps2->Items(i)->ClassName().c_str(), kinds[i]) << i;
  EXPECT_EQ(ps2->Items(0)->HintText(), "Free rule failed");
  EXPECT_FALSE(ps2->Items(0)->FocusOnError());
  EXPECT_EQ(ps2->Items(0)->Picture()->Data(), own.Data());
  EXPECT_EQ(ps2->Items(1)->CheckControl(), back->FindComponent("edName"));
  EXPECT_FALSE(static_cast<TQZLCheckProviderEdit*>(ps2->Items(1))->Required());
  EXPECT_EQ(ps2->Items(2)->HintText(), "Where to?");
  auto* n2 = static_cast<TQZLCheckProviderNumericEdit*>(ps2->Items(3));
  EXPECT_EQ(n2->MinValue(), 1);
  EXPECT_EQ(n2->MaxValue(), 99.5);
  // Required was never set on the numeric provider, so it keeps its default true after reading.
  EXPECT_TRUE(n2->Required());
  EXPECT_FALSE(static_cast<TQZLCheckProviderCheckbox*>(ps2->Items(4))->Checked());
  EXPECT_EQ(ps2->Items(5)->HintText(), "Editbox can not be empty ");

  // The read form works: the numeric check calls the form's handler.
  static_cast<TEdit*>(back->FindComponent("edQuantity"))->SetText("100");
  // "100" is above MaxValue 99.5, so the numeric check fails, Execute returns false, and the bound
  // handler runs exactly once.
  EXPECT_FALSE(checks2->Execute());
  EXPECT_EQ(n2->CheckStatus(), csFailed);
  EXPECT_EQ(back->checks, 1);
}

TEST(ChecksStreamingTest, AProcessorWithItsDefaultsStoresNothing) {
  // The stack owner frees the processor, because the processor is created with it as owner.
  TComponent owner(nullptr);
  auto* checks = new TQZLCheckProcessor(&owner);
  checks->SetName("Checks");
  const String text = WriteComponentToText(checks);
  // With every setting at its default, only the object header and end are written.
  EXPECT_EQ(text, "object Checks: TQZLCheckProcessor\nend\n");
  std::unique_ptr<TComponent> back(CreateComponentFromText(text, nullptr));
  auto* p = dynamic_cast<TQZLCheckProcessor*>(back.get());
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsDefaultPictureDefault());
  EXPECT_TRUE(p->BeepOnError());
}

}  // namespace
}  // namespace vozez::testing
