// The check providers: each kind's rule, hints, storing of hints and Assign.
#include <cmath>
#include <functional>
#include <memory>

#include "ChecksTestUtil.h"
#include "host/SysUtils.h"

namespace vozez::testing {
namespace {

// providers is a reference into the processor's collection, so processor must be declared before
// it.
class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override { QuietHeadless(); }
  TComponent owner{nullptr};
  CheckForm f{&owner};
  TQZLCheckProcessor* processor = new TQZLCheckProcessor(&owner);
  TQZLCheckProviders& providers = *processor->CheckProviders();
};

enum class Kind { Base, Edit, Numeric, Checkbox, Combobox };

// Each constructor adds the new provider to c. The final return is reached only for a value
// outside the enum.
TQZLCheckProvider* MakeProvider(Kind k, TCollection* c) {
  switch (k) {
    case Kind::Base: return new TQZLCheckProvider(c);
    case Kind::Edit: return new TQZLCheckProviderEdit(c);
    case Kind::Numeric: return new TQZLCheckProviderNumericEdit(c);
    case Kind::Checkbox: return new TQZLCheckProviderCheckbox(c);
    case Kind::Combobox: return new TQZLCheckProviderCombobox(c);
  }
  return nullptr;
}

TEST_F(ProvidersTest, EachKindsRuleWithItsEdgeCases) {
  struct Case {
    const char* name;
    Kind kind;
    // When control is empty the case runs with no control at all. Otherwise the lambda sets the
    // shared form's state and returns the control to check.
    std::function<TControl*(CheckForm&)> control;  // null: no control
    std::function<void(TQZLCheckProvider&)> configure;
    TQZLCheckStatus expected;
  };
  auto edit = [](const char* text) {
    return [text](CheckForm& f) -> TControl* { f.edit->SetText(text); return f.edit; };
  };
  // The memo is cleared first, so each case sees exactly its own lines and nothing left by an
  // earlier case.
  auto memo = [](std::vector<String> lines) {
    return [lines](CheckForm& f) -> TControl* {
      f.memo->Lines()->Clear();
      for (const String& l : lines) f.memo->Lines()->Add(l);
      return f.memo;
    };
  };
  auto checkBox = [](bool checked) {
    return [checked](CheckForm& f) -> TControl* { f.check->SetChecked(checked); return f.check; };
  };
  auto combo = [](const char* text) {
    return [text](CheckForm& f) -> TControl* { f.combo->SetText(text); return f.combo; };
  };
  // The static_cast assumes an edit provider, so this is used only in Edit cases.
  auto notRequired = [](TQZLCheckProvider& p) { static_cast<TQZLCheckProviderEdit&>(p).SetRequired(false); };
  // required defaults to true, so range(1, 10) also demands a value.
  auto range = [](double lo, double hi, bool required = true) {
    return [=](TQZLCheckProvider& p) {
      auto& n = static_cast<TQZLCheckProviderNumericEdit&>(p);
      n.SetMinValue(lo);
      n.SetMaxValue(hi);
      n.SetRequired(required);
    };
  };
  // Checked false means an unchecked box is what the provider expects, so the checkbox never
  // fails.
  auto uncheckedAllowed = [](TQZLCheckProvider& p) { static_cast<TQZLCheckProviderCheckbox&>(p).SetChecked(false); };
  auto comboNotRequired = [](TQZLCheckProvider& p) { static_cast<TQZLCheckProviderCombobox&>(p).SetRequired(false); };
  auto none = [](TQZLCheckProvider&) {};

  // Several rules in the table are easy to miss. Only truly empty text fails an edit or combo box:
  // blanks pass. A memo with a single empty line also fails. A numeric text that is not a number
  // fails even when not required, and so do blanks, a leading blank, NAN and INF. Both bounds
  // default to 0, so only "0" passes. A kind put on a control of a type it does not handle passes.
  const Case cases[] = {
      {"base with a control", Kind::Base, edit(""), none, csValid},
      {"base without a control", Kind::Base, nullptr, none, csValid},
      {"edit empty", Kind::Edit, edit(""), none, csFailed},
      {"edit blanks pass", Kind::Edit, edit("   "), none, csValid},
      {"edit text", Kind::Edit, edit("Ann"), none, csValid},
      {"edit empty not required", Kind::Edit, edit(""), notRequired, csValid},
      {"edit on a check box", Kind::Edit, checkBox(false), none, csValid},
      {"edit without a control", Kind::Edit, nullptr, none, csValid},
      {"memo without lines", Kind::Edit, memo({}), none, csFailed},
      {"memo with one empty line", Kind::Edit, memo({""}), none, csFailed},
      {"memo with blank lines", Kind::Edit, memo({"", " "}), none, csValid},
      {"memo with text", Kind::Edit, memo({"Main Street 1", "Town"}), none, csValid},
      {"memo without lines not required", Kind::Edit, memo({}), notRequired, csValid},
      {"numeric lower bound", Kind::Numeric, edit("1"), range(1, 10), csValid},
      {"numeric upper bound", Kind::Numeric, edit("10"), range(1, 10), csValid},
      {"numeric inside", Kind::Numeric, edit("5.5"), range(1, 10), csValid},
      {"numeric below", Kind::Numeric, edit("0.99"), range(1, 10), csFailed},
      {"numeric above", Kind::Numeric, edit("10.01"), range(1, 10), csFailed},
      {"numeric exponent", Kind::Numeric, edit("1E1"), range(1, 10), csValid},
      {"numeric negative range", Kind::Numeric, edit("-3"), range(-5, -1), csValid},
      {"numeric empty required", Kind::Numeric, edit(""), range(1, 10), csFailed},
      {"numeric empty not required", Kind::Numeric, edit(""), range(1, 10, false), csValid},
      {"numeric not a number", Kind::Numeric, edit("ten"), range(1, 10), csFailed},
      {"numeric not a number, not required", Kind::Numeric, edit("ten"), range(1, 10, false), csFailed},
      {"numeric blanks", Kind::Numeric, edit("  "), range(1, 10), csFailed},
      {"numeric leading blank", Kind::Numeric, edit(" 5"), range(1, 10), csFailed},
      {"numeric NaN", Kind::Numeric, edit("NAN"), range(-1e300, 1e300), csFailed},
      {"numeric infinity", Kind::Numeric, edit("INF"), range(1, INFINITY), csFailed},
      {"numeric default bounds zero", Kind::Numeric, edit("0"), none, csValid},
      {"numeric default bounds other", Kind::Numeric, edit("0.5"), none, csFailed},
      {"numeric memo", Kind::Numeric, memo({"7"}), range(1, 10), csValid},
      {"numeric on a combo box", Kind::Numeric, combo("abc"), range(1, 10), csValid},
      {"check box unchecked", Kind::Checkbox, checkBox(false), none, csFailed},
      {"check box checked", Kind::Checkbox, checkBox(true), none, csValid},
      {"check box Checked false never fails", Kind::Checkbox, checkBox(false), uncheckedAllowed, csValid},
      {"check box kind on an edit", Kind::Checkbox, edit(""), none, csValid},
      {"combo empty", Kind::Combobox, combo(""), none, csFailed},
      {"combo blank", Kind::Combobox, combo(" "), none, csValid},
      {"combo text", Kind::Combobox, combo("Norway"), none, csValid},
      {"combo empty not required", Kind::Combobox, combo(""), comboNotRequired, csValid},
      {"combo kind on an edit", Kind::Combobox, edit(""), none, csValid},
  };
  // Each case builds a fresh provider and deletes it at the end, so the collection does not grow.
  // The status must be csUnknown before the check runs, and ExecuteCheck must not throw even for
  // NAN or INF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQZLCheckProvider* p = MakeProvider(c.kind, &providers);
    // The control is attached before configure runs, so the case's settings are applied with the
    // control already in place.
    p->SetCheckControl(c.control ? c.control(f) : nullptr);
    c.configure(*p);
    EXPECT_EQ(p->CheckStatus(), csUnknown);
    ASSERT_NO_THROW(p->ExecuteCheck());
    EXPECT_EQ(p->CheckStatus(), c.expected);
    delete p;
  }
}

// The numeric rule parses with the global FormatSettings. With '.' as separator, "2,5" fails, and
// the reverse holds with ','.
TEST_F(ProvidersTest, NumericRuleUsesTheUsersDecimalSeparator) {
  const TFormatSettings saved = FormatSettings();
  auto* p = new TQZLCheckProviderNumericEdit(&providers);
  p->SetMinValue(1);
  p->SetMaxValue(10);
  p->SetCheckControl(f.edit);
  struct Case {
    char separator;
    const char* text;
    TQZLCheckStatus expected;
  } const cases[] = {{'.', "2.5", csValid}, {'.', "2,5", csFailed}, {',', "2,5", csValid}, {',', "2.5", csFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.separator) + " " + c.text);
    FormatSettings().DecimalSeparator = c.separator;
    f.edit->SetText(c.text);
    p->ExecuteCheck();
    EXPECT_EQ(p->CheckStatus(), c.expected);
  }
  // Restores the global settings, so later tests are not parsed with a changed separator.
  FormatSettings() = saved;
}

// OnCheck runs after the rule. It sees the rule's verdict in its status argument and may overwrite
// it. The base rule gives csValid and the writer turns it into csFailed. For the empty edit the
// rule gives csFailed and the writer, set to csValid, wins.
TEST_F(ProvidersTest, OnCheckRunsAfterTheRuleAndDecides) {
  VerdictWriter writer;
  auto* base = providers.Add();
  EXPECT_STREQ(base->ClassName().c_str(), "TQZLCheckProvider");
  base->ExecuteCheck();
  EXPECT_EQ(base->CheckStatus(), csValid);
  base->SetOnCheck(writer.Event());
  base->ExecuteCheck();
  EXPECT_EQ(writer.seen, csValid) << "the handler sees the rule's verdict";
  EXPECT_EQ(base->CheckStatus(), csFailed) << "and its value is the verdict";

  auto* edit = new TQZLCheckProviderEdit(&providers);
  edit->SetCheckControl(f.edit);
  f.edit->SetText("");
  writer.status = csValid;
  edit->SetOnCheck(writer.Event());
  edit->ExecuteCheck();
  EXPECT_EQ(writer.seen, csFailed);
  EXPECT_EQ(edit->CheckStatus(), csValid);
  EXPECT_EQ(writer.calls, 2);
}

// Every kind starts with FocusOnError on, status unknown, no control and an empty picture. The
// numeric kind's HintText is a format string, so its GetHintText differs and the raw comparison
// skips it.
TEST_F(ProvidersTest, DefaultHintTexts) {
  struct Case {
    Kind kind;
    const char* hint;
  } const cases[] = {
      {Kind::Base, "Check failed."},
      {Kind::Edit, "Editbox can not be empty"},
      {Kind::Numeric, "Editbox must contain the value in range betwen %f and %f"},
      {Kind::Checkbox, "Checkbox must be checked"},
      {Kind::Combobox, "Editbox can not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    std::unique_ptr<TQZLCheckProvider> p(MakeProvider(c.kind, &providers));
    EXPECT_EQ(p->HintText(), c.hint);
    EXPECT_EQ(p->FocusOnError(), true);
    EXPECT_EQ(p->CheckStatus(), csUnknown);
    EXPECT_EQ(p->CheckControl(), nullptr);
    EXPECT_TRUE(p->Picture()->Empty());
    if (c.kind != Kind::Numeric) {
      EXPECT_EQ(p->GetHintText(), c.hint);
      p->SetHintText("Own text");
      EXPECT_EQ(p->GetHintText(), "Own text");
    }
  }
}

// The numeric hint ignores SetHintText and formats the two bounds with two decimals in the current
// separators. -2.5 becomes -2.50, and 12345.678 rounds to 12345.68 with no thousand separator.
TEST_F(ProvidersTest, NumericHintShowsTheBoundsInTheUsersFormat) {
  const TFormatSettings saved = FormatSettings();
  TQZLCheckProviderNumericEdit p(&providers);
  p.SetMinValue(1);
  p.SetMaxValue(10);
  p.SetHintText("ignored for this kind");
  struct Case {
    char decimal, thousand;
    const char* expected;
  } const cases[] = {
      {'.', ',', "Editbox must contain the value in range betwen 1.00 and 10.00"},
      {',', '.', "Editbox must contain the value in range betwen 1,00 and 10,00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FormatSettings().DecimalSeparator = c.decimal;
    FormatSettings().ThousandSeparator = c.thousand;
    EXPECT_EQ(p.GetHintText(), c.expected);
  }
  FormatSettings().DecimalSeparator = '.';
  p.SetMinValue(-2.5);
  p.SetMaxValue(12345.678);
  EXPECT_EQ(p.GetHintText(), "Editbox must contain the value in range betwen -2.50 and 12345.68");
  FormatSettings() = saved;
}

// A hint is stored only when it differs from the kind's default exactly. A change of case, a
// trailing blank or an empty string all count as different.
TEST_F(ProvidersTest, HintIsStoredOnlyWhenItDiffersFromTheKindsDefault) {
  struct Case {
    Kind kind;
    const char* hint;
    bool stored;
  } const cases[] = {
      {Kind::Base, "Check failed.", false},
      {Kind::Base, "check failed.", true},
      {Kind::Base, "Check failed. ", true},
      {Kind::Base, "", true},
      {Kind::Edit, "Editbox can not be empty", false},
      {Kind::Edit, "Check failed.", true},
      {Kind::Numeric, "Editbox must contain the value in range betwen %f and %f", false},
      {Kind::Numeric, "Editbox can not be empty", true},
      {Kind::Checkbox, "Checkbox must be checked", false},
      {Kind::Checkbox, "Tick the box", true},
      {Kind::Combobox, "Editbox can not be empty", false},
      {Kind::Combobox, "Pick one", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    std::unique_ptr<TQZLCheckProvider> p(MakeProvider(c.kind, &providers));
    p->SetHintText(c.hint);
    EXPECT_EQ(p->HintMustBeStored(), c.stored);
    // The streaming system's stored-check for the HintText property must agree with
    // HintMustBeStored.
    const TPropInfo* row = GetPropInfo(*p, "HintText");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->IsStored(*p), c.stored) << "the form writer asks the same question";
  }
}

// Assign always copies the picture as a new graphic, the control, the hint and FocusOnError, but
// never OnCheck or CheckStatus. Required moves between the edit and numeric kinds in both
// directions, and between two combo boxes, but not between edit and combo box. Bounds and Checked
// move only between providers of the same kind.
TEST_F(ProvidersTest, AssignCopiesCommonSettingsAndOwnSettingsOfTheSameKind) {
  struct Case {
    const char* name;
    Kind source, target;
    bool requiredCopied, boundsCopied, checkedCopied;
  } const cases[] = {
      {"base to edit", Kind::Base, Kind::Edit, false, false, false},
      {"edit to edit", Kind::Edit, Kind::Edit, true, false, false},
      {"numeric to edit", Kind::Numeric, Kind::Edit, true, false, false},
      {"edit to numeric", Kind::Edit, Kind::Numeric, true, false, false},
      {"numeric to numeric", Kind::Numeric, Kind::Numeric, true, true, false},
      {"edit to combo", Kind::Edit, Kind::Combobox, false, false, false},
      {"combo to edit", Kind::Combobox, Kind::Edit, false, false, false},
      {"combo to combo", Kind::Combobox, Kind::Combobox, true, false, false},
      {"check box to check box", Kind::Checkbox, Kind::Checkbox, false, false, true},
      {"check box to base", Kind::Checkbox, Kind::Base, false, false, false},
  };
  VerdictWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TQZLCheckProvider> src(MakeProvider(c.source, &providers));
    std::unique_ptr<TQZLCheckProvider> dst(MakeProvider(c.target, &providers));
    src->Picture()->Bitmap()->SetSize(4, 3);
    src->SetCheckControl(f.combo);
    src->SetHintText("Copied hint");
    src->SetFocusOnError(false);
    src->SetOnCheck(writer.Event());
    src->SetCheckStatus(csFailed);
    // The source's kind settings are moved away from their defaults (Required true, Checked true,
    // both bounds 0), so a copied value shows up on the target.
    if (auto* e = dynamic_cast<TQZLCheckProviderEdit*>(src.get())) e->SetRequired(false);
    if (auto* e = dynamic_cast<TQZLCheckProviderCombobox*>(src.get())) e->SetRequired(false);
    if (auto* e = dynamic_cast<TQZLCheckProviderCheckbox*>(src.get())) e->SetChecked(false);
    if (auto* e = dynamic_cast<TQZLCheckProviderNumericEdit*>(src.get())) {
      e->SetMinValue(2);
      e->SetMaxValue(3);
    }

    dst->Assign(src.get());
    // Assign must leave the collection's update count balanced.
    EXPECT_EQ(providers.UpdateCount(), 0);
    EXPECT_EQ(dst->Picture()->Width(), 4);
    EXPECT_EQ(dst->Picture()->Height(), 3);
    EXPECT_NE(dst->Picture()->Graphic(), src->Picture()->Graphic()) << "a copy, not the same picture";
    EXPECT_EQ(dst->CheckControl(), f.combo);
    EXPECT_EQ(dst->HintText(), "Copied hint");
    EXPECT_FALSE(dst->FocusOnError());
    EXPECT_FALSE(dst->OnCheck().Assigned()) << "OnCheck is not copied";
    EXPECT_EQ(dst->CheckStatus(), csUnknown) << "CheckStatus is not copied";
    if (auto* e = dynamic_cast<TQZLCheckProviderEdit*>(dst.get())) {
      // Required still true means the value was not copied.
      EXPECT_EQ(e->Required(), !c.requiredCopied);
    }
    if (auto* e = dynamic_cast<TQZLCheckProviderCombobox*>(dst.get())) {
      EXPECT_EQ(e->Required(), !c.requiredCopied);
    }
    if (auto* e = dynamic_cast<TQZLCheckProviderCheckbox*>(dst.get())) {
      EXPECT_EQ(e->Checked(), !c.checkedCopied);
    }
    if (auto* e = dynamic_cast<TQZLCheckProviderNumericEdit*>(dst.get())) {
      EXPECT_EQ(e->MinValue(), c.boundsCopied ? 2 : 0);
      EXPECT_EQ(e->MaxValue(), c.boundsCopied ? 3 : 0);
    }
  }
}

// Assigning from an object that is not a provider throws EConvertError, and the update count is
// balanced even after the throw.
TEST_F(ProvidersTest, AssignFromAnotherClassIsRefused) {
  auto* p = new TQZLCheckProviderEdit(&providers);
  TStringList lines{"x"};
  EXPECT_THROW(p->Assign(&lines), EConvertError);
  EXPECT_EQ(providers.UpdateCount(), 0);
}

// The collection reports the processor both as Processor and as its owner. Add makes a base
// provider. SetItems copies the given item into the existing item object rather than putting the
// object itself in its place.
TEST_F(ProvidersTest, CollectionAddsBaseProvidersAndItemsWriteCopiesIntoTheItem) {
  EXPECT_EQ(providers.Processor(), processor);
  EXPECT_EQ(providers.GetOwner(), processor);
  TQZLCheckProvider* first = providers.Add();
  auto* edit = new TQZLCheckProviderEdit(&providers);
  EXPECT_EQ(providers.Count(), 2);
  EXPECT_EQ(providers.Items(1), edit);
  EXPECT_EQ(providers[0], first);
  edit->SetHintText("Name please");
  edit->SetCheckControl(f.edit);
  providers.SetItems(0, edit);
  EXPECT_EQ(providers.Items(0), first) << "the item object is kept";
  EXPECT_EQ(first->HintText(), "Name please");
  EXPECT_EQ(first->CheckControl(), f.edit);
}

}  // namespace
}  // namespace vozez::testing
