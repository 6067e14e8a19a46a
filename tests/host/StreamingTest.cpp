/*
 * Tests form-file streaming end to end with the sample classes. A tree holding every property kind
 * is written and matched against a checked-in text, read back and compared field by field, then
 * written and read again through files, streams and embedded resources. Other tests fix what the
 * writer leaves out (defaults and a stored predicate), how value notations parse, and that doubles
 * round-trip bit for bit. They also fix which exception and line each malformed file gives, what
 * may not be written, and that reading into an existing root reuses its components. The Streaming
 * fixture registers the sample classes before each test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "StreamingSample.h"
#include "host/Resources.h"
#include "host/Streaming.h"
#include "host/Streams.h"

namespace vozez {
namespace {

using namespace vozez::sample;
namespace fs = std::filesystem;

// Binary mode keeps line endings exactly as stored, so comparisons with written text are byte for
// byte.
String ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSampleClasses(); }
};

// A tree with a non-default value of every property kind, references in
// both directions and across collection items, events of two signatures,
// and panels nested by parent.
std::unique_ptr<TSampleForm> BuildSampleTree() {
  auto form = std::make_unique<TSampleForm>(nullptr);
  form->SetName("Form1");
  auto* b = new TSampleComponent(form.get());
  b->SetName("B");
  auto* p1 = new TSamplePanel(form.get());
  p1->SetName("P1");
  auto* p2 = new TSamplePanel(form.get());
  p2->SetName("P2");
  // P2 is owned by the form but parented to P1, so it is written nested under P1.
  p2->SetParentComponent(p1);
  p2->SetWidth(-7);

  // Mixes both kinds of quote, a CR LF pair, a tab and non-ASCII UTF-8, and is long enough to be
  // split across lines.
  form->SetCaption("It's \"Form1\"\r\nline two \xC3\xA9\xE2\x82\xAC\tend, and a long tail to split over lines: "
                   "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E!");
  form->SetCount(-1234567890123LL);
  // The largest uint64 value, which no signed 64-bit integer can hold.
  form->SetBig(std::numeric_limits<std::uint64_t>::max());
  // 0.1 has no exact binary form, so the writer must keep enough digits to read it back exactly.
  form->SetRatio(0.1);
  form->SetEnabled(false);
  form->SetStyle(ssItalic);
  form->SetStyles({ssBold, ssUnderline});
  form->Address()->SetEMail("support@example.com");
  form->Address()->SetPort(2525);
  form->Lines()->Add("first");
  form->Lines()->Add("");
  form->Lines()->Add("it's third");
  auto* i0 = static_cast<TSampleItem*>(form->Items()->Add());
  i0->SetCaption("zero");
  i0->SetLink(b);
  auto* i1 = static_cast<TSampleItem*>(form->Items()->Add());
  // Weight 0 differs from the default of 1, so it is written; i1 keeps an empty Caption and a null
  // Link.
  i1->SetWeight(0);
  std::vector<std::uint8_t> data;
  // Forty bytes of i*7 truncated to uint8, for example 39*7 = 273, which wraps to 17.
  for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  form->SetData(data);
  form->SetPartner(b);
  // Both events bind methods of the form, so the copy must resolve them to methods of its own
  // root.
  form->SetOnChange(TNotifyEvent::Bind<&TSampleForm::HandleChange>(form.get()));
  form->SetOnQuery(TQueryEvent::Bind<&TSampleForm::HandleQuery>(form.get()));

  // An empty caption differs from the name B, so the predicate makes B write Caption = ''.
  b->SetCaption("");
  b->SetPartner(form.get());
  b->SetOnChange(TNotifyEvent::Bind<&TSampleForm::HandleChange>(form.get()));
  return form;
}

// Compares values rather than identity. Item Links are compared by the referred component's name,
// and owned components by name and class in order. Partners, panel parents and events are left to
// the caller.
void ExpectSameTree(TSampleForm& a, TSampleForm& b) {
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.Caption(), b.Caption());
  EXPECT_EQ(a.Count(), b.Count());
  EXPECT_EQ(a.Big(), b.Big());
  EXPECT_EQ(a.Ratio(), b.Ratio());
  EXPECT_EQ(a.Enabled(), b.Enabled());
  EXPECT_EQ(a.Style(), b.Style());
  EXPECT_EQ(a.Styles(), b.Styles());
  EXPECT_EQ(a.Address()->EMail(), b.Address()->EMail());
  EXPECT_EQ(a.Address()->Port(), b.Address()->Port());
  EXPECT_TRUE(a.Lines()->Equals(*b.Lines()));
  ASSERT_EQ(a.Items()->Count(), b.Items()->Count());
  for (int i = 0; i < a.Items()->Count(); ++i) {
    auto* x = static_cast<TSampleItem*>(a.Items()->Items(i));
    auto* y = static_cast<TSampleItem*>(b.Items()->Items(i));
    EXPECT_EQ(x->Caption(), y->Caption());
    EXPECT_EQ(x->Weight(), y->Weight());
    // A null link compares as the empty name.
    EXPECT_EQ(x->Link() ? x->Link()->Name() : "", y->Link() ? y->Link()->Name() : "");
  }
  EXPECT_EQ(a.Data(), b.Data());
  ASSERT_EQ(a.ComponentCount(), b.ComponentCount());
  for (int i = 0; i < a.ComponentCount(); ++i) {
    EXPECT_EQ(a.Components(i)->Name(), b.Components(i)->Name());
    EXPECT_EQ(a.Components(i)->ClassType(), b.Components(i)->ClassType());
  }
}

TEST_F(Streaming, TreeWithEveryPropertyKindRoundTrips) {
  auto form = BuildSampleTree();
  String text = WriteComponentToText(form.get());
  // The checked-in sample is this tree as written: the notation is stable.
  EXPECT_EQ(text, ReadFile(fs::path(VOZEZ_TEST_DATA_DIR) / "SampleForm.txt"));

  std::unique_ptr<TComponent> read(CreateComponentFromText(text, nullptr));
  auto* copy = dynamic_cast<TSampleForm*>(read.get());
  ASSERT_NE(copy, nullptr);
  ExpectSameTree(*form, *copy);
  // A second write from the copy equals the first, so the round trip neither lost nor added
  // anything.
  EXPECT_EQ(WriteComponentToText(copy), text);

  // References and events point into the new tree.
  auto* b = dynamic_cast<TSampleComponent*>(copy->FindComponent("B"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(copy->Partner(), b);
  EXPECT_EQ(b->Partner(), copy);
  EXPECT_EQ(static_cast<TSampleItem*>(copy->Items()->Items(0))->Link(), b);
  // Both events call the copy's HandleChange, so changes counts the call from B and the call from
  // the form.
  b->OnChange()(b);
  copy->OnChange()(copy);
  EXPECT_EQ(copy->changes, 2);
  bool accept = true;
  copy->OnQuery()(copy, accept);
  // HandleQuery sets accept to false, which shows OnQuery was bound to the method of the matching
  // signature.
  EXPECT_FALSE(accept);
  auto* p1 = dynamic_cast<TSamplePanel*>(copy->FindComponent("P1"));
  auto* p2 = dynamic_cast<TSamplePanel*>(copy->FindComponent("P2"));
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p2->Parent(), p1);
  EXPECT_EQ(p2->Width(), -7);
}

TEST_F(Streaming, DefaultsAndStoredPredicateDecideWhatIsWritten) {
  TSampleForm form(nullptr);
  form.SetName("Form1");
  form.SetCaption("Form1");  // equal to Name: the predicate says not stored
  form.SetRatio(1.5);        // the declared default
  auto* b = new TSampleComponent(&form);
  b->SetName("B");
  b->SetCaption("B");
  // With every value at its default or hidden by the predicate, only the object headers and ends
  // remain, with B nested under Form1.
  EXPECT_EQ(WriteComponentToText(&form),
            "object Form1: TSampleForm\n"
            "  object B: TSampleComponent\n"
            "  end\n"
            "end\n");
  // Ratio 0 differs from the default of 1.5, and an empty Caption now differs from Name, so both
  // are written, followed by Address.Port in property order.
  form.SetRatio(0);
  form.SetCaption("");
  form.Address()->SetPort(26);
  String text = WriteComponentToText(&form);
  EXPECT_NE(text.find("  Caption = ''\n  Ratio = 0\n  Address.Port = 26\n"), String::npos) << text;
}

TEST_F(Streaming, ReferencesAndEventsAreResolvedBeforeLoadedRunsOnce) {
  // Form1 refers forward to B, B back to Form1.
  const char* text =
      "object Form1: TSampleForm\r\n"
      "  Partner = B\r\n"
      "  OnChange = handlechange\r\n"
      "  object B: TSampleComponent\r\n"
      "    Partner = Form1\r\n"
      "  end\r\n"
      "  object P: TSamplePanel\r\n"
      "  end\r\n"
      "end\r\n";
  std::unique_ptr<TComponent> root(CreateComponentFromText(text, nullptr));
  auto* form = dynamic_cast<TSampleForm*>(root.get());
  ASSERT_NE(form, nullptr);
  auto* b = dynamic_cast<TSampleComponent*>(form->FindComponent("B"));
  auto* p = dynamic_cast<TSamplePanel*>(form->FindComponent("P"));
  ASSERT_TRUE(b && p);
  for (TSampleComponent* c : {static_cast<TSampleComponent*>(form), b}) {
    SCOPED_TRACE(c->Name());
    // Loaded ran once per component while csLoading was still set, and neither flag remains
    // afterwards.
    EXPECT_EQ(c->loadedCalls, 1);
    EXPECT_TRUE(c->loadingInLoaded);
    EXPECT_EQ(c->ComponentState() & (csLoading | csReading), 0u);
  }
  EXPECT_EQ(p->loadedCalls, 1);
  // Partner was resolved before Loaded ran, including Form1's forward reference to B.
  EXPECT_EQ(form->partnerInLoaded, b);
  EXPECT_EQ(b->partnerInLoaded, form);
  form->OnChange()(form);
  EXPECT_EQ(form->changes, 1);
  // The reference follows the referred component's life.
  delete b;
  EXPECT_EQ(form->Partner(), nullptr);
}

TEST_F(Streaming, ValueNotationsRead) {
  struct Case {
    const char* prop;
    std::function<void(TSampleComponent&)> check;
  };
  // Each entry is one property line inside an object X. '$' marks hex and '#' a character by code,
  // and '+' joins pieces of one string. Inside ( ) each separate string is a line. Partner = x
  // resolves to the component itself, whose name is X.
  const Case cases[] = {
      {"Count = $FF", [](auto& c) { EXPECT_EQ(c.Count(), 255); }},
      {"Count = -$10", [](auto& c) { EXPECT_EQ(c.Count(), -16); }},
      {"Address.Port = -2147483648", [](auto& c) { EXPECT_EQ(c.Address()->Port(), -2147483647 - 1); }},
      {"Address.Port = $7FFFFFFF", [](auto& c) { EXPECT_EQ(c.Address()->Port(), 2147483647); }},
      {"Count = -9223372036854775808", [](auto& c) { EXPECT_EQ(c.Count(), std::numeric_limits<std::int64_t>::min()); }},
      {"Big = 18446744073709551615", [](auto& c) { EXPECT_EQ(c.Big(), std::numeric_limits<std::uint64_t>::max()); }},
      {"Ratio = 3", [](auto& c) { EXPECT_EQ(c.Ratio(), 3.0); }},
      {"Ratio = -2.5E-3", [](auto& c) { EXPECT_EQ(c.Ratio(), -0.0025); }},
      {"Enabled = false", [](auto& c) { EXPECT_FALSE(c.Enabled()); }},
      {"Style = SSBOLD", [](auto& c) { EXPECT_EQ(c.Style(), ssBold); }},
      {"Styles = [ ]", [](auto& c) { EXPECT_TRUE(c.Styles().Empty()); }},
      {"Caption = 'a'#233'b'#$1F600", [](auto& c) { EXPECT_EQ(c.Caption(), "a\xC3\xA9" "b\xF0\x9F\x98\x80"); }},
      {"Caption = 'it''s' +\r\n    '' + #13#10 +\n 'x'", [](auto& c) { EXPECT_EQ(c.Caption(), "it's\r\nx"); }},
      {"Caption = #0", [](auto& c) { EXPECT_EQ(c.Caption(), String(1, '\0')); }},
      {"Lines = ()", [](auto& c) { EXPECT_EQ(c.Lines()->Count(), 0); }},
      {"Lines = ('a' + 'b' 'c')", [](auto& c) { EXPECT_EQ(c.Lines()->JoinedText(), "ab\r\nc"); }},
      {"Data = { 0a FF\n 10 }", [](auto& c) { EXPECT_EQ(c.Data(), (std::vector<std::uint8_t>{10, 255, 16})); }},
      {"Data = {}", [](auto& c) { EXPECT_TRUE(c.Data().empty()); }},
      {"Items = <item Weight = 5 end item end>", [](auto& c) {
         ASSERT_EQ(c.Items()->Count(), 2);
         EXPECT_EQ(static_cast<TSampleItem*>(c.Items()->Items(0))->Weight(), 5);
       }},
      {"Partner = nil", [](auto& c) { EXPECT_EQ(c.Partner(), nullptr); }},
      {"Partner = x", [](auto& c) { EXPECT_EQ(c.Partner(), &c); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.prop);
    TSampleComponent c(nullptr);
    // The text starts with a UTF-8 byte order mark, which the reader must skip, and it has no
    // newline after the final end.
    ReadComponentFromText("\xEF\xBB\xBFobject X: TSampleComponent\n  " + String(tc.prop) + "\nend", &c);
    // The name in the file is given to the component that is read into.
    EXPECT_EQ(c.Name(), "X");
    tc.check(c);
  }
}

TEST_F(Streaming, FloatsRoundTripExactly) {
  // Inexact decimals, negative zero, a subnormal, the extreme magnitudes, a large integral value,
  // both infinities and NaN.
  const double values[] = {0.1,
                           1.0 / 3,
                           -0.0,
                           1e300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::min(),
                           123456789012345680.0,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    SCOPED_TRACE(v);
    TSampleComponent a(nullptr);
    a.SetRatio(v);
    String text = WriteComponentToText(&a);
    TSampleComponent b(nullptr);
    ReadComponentFromText(text, &b);
    // NaN is checked only as NaN, since its exact bits need not survive the round trip.
    if (std::isnan(v))
      EXPECT_TRUE(std::isnan(b.Ratio())) << text;
    else
      EXPECT_EQ(std::bit_cast<std::uint64_t>(b.Ratio()), std::bit_cast<std::uint64_t>(v)) << text;
  }
}

// Malformed files: each gives its exception class with the line in the
// message, and leaves nothing behind (ASan reports leaks; the existing root
// gets no new components and no loading flags).
TEST_F(Streaming, MalformedFilesRaiseWithTheLineAndLeaveNothing) {
  struct Case {
    const char* name;
    String text;
    TClass expected;
    int line;
    const char* fragment;
  };
  // The error is in B, which the read has created by then.
  const String head = "object Form1: TSampleForm\n  Count = 1\n  object B: TSampleComponent\n";
  const String tail = "  end\nend\n";
  auto in = [&](const String& body) { return head + body + tail; };
  String deep = "object Form1: TSampleForm\n";
  for (int i = 0; i < 100; ++i) deep += "object TSamplePanel\n";
  const TClass parser = &EParserError::StaticClass();
  const TClass read = &EReadError::StaticClass();
  const Case cases[] = {
      {"empty", "", parser, 1, "'object' expected"},
      {"class not an identifier", "object Form1: 12\nend", parser, 1, "Identifier expected"},
      {"unterminated string", in("    Caption = 'abc\n"), parser, 4, "Unterminated string"},
      {"missing end", head, parser, 4, "'end' expected"},
      {"missing equals", in("    Count 1\n"), parser, 4, "'=' expected"},
      {"number with letters", in("    Count = 12ab\n"), parser, 4, "Invalid number"},
      {"surrogate code", in("    Caption = #55296\n"), parser, 4, "Invalid character code"},
      {"odd binary", in("    Data = {0A0\n}\n"), parser, 4, "Invalid binary value"},
      {"property after child", in("    object C: TSampleComponent\n    end\n    Count = 2\n"), parser, 6,
       "'object' or 'end' expected"},
      {"text after end", in("") + "x", parser, 6, "End of file expected"},
      {"nesting too deep", deep, parser, 66, "Nesting too deep"},
      {"unknown property", in("    Foo = 1\n"), read, 4, "Error reading B.Foo: Property Foo does not exist"},
      {"unknown sub-property", in("    Address.Foo = 1\n"), read, 4, "Error reading B.Address.Foo"},
      {"path through a value", in("    Count.X = 1\n"), read, 4, "Count is not an object"},
      {"value for an object", in("    Address = 1\n"), read, 4, "Invalid property value"},
      {"float for integer", in("    Count = 1.5\n"), read, 4, "Invalid property value"},
      {"integer overflow", in("    Count = 9223372036854775808\n"), read, 4, "Integer out of range"},
      {"negative unsigned", in("    Big = -1\n"), read, 4, "Integer out of range"},
      {"beyond the setter's int", in("    Address.Port = 2147483648\n"), read, 4, "Integer out of range"},
      {"below the setter's int", in("    Address.Port = -2147483649\n"), read, 4, "Integer out of range"},
      {"string for integer", in("    Count = '1'\n"), read, 4, "Invalid property value"},
      {"unknown enum", in("    Style = ssHuge\n"), read, 4, "Invalid property value"},
      {"unknown set element", in("    Styles = [ssBold, ssHuge]\n"), read, 4, "Invalid set element ssHuge"},
      {"float out of range", in("    Ratio = 1e999\n"), read, 4, "Invalid property value"},
      {"unknown method", in("    OnChange = Nothing\n"), &EMethodNotFound::StaticClass(), 4,
       "Error reading B.OnChange: Method Nothing not found"},
      {"method of another signature", in("    OnChange = HandleQuery\n"), read, 4, "does not fit"},
      {"unresolved reference", in("    Caption = 'x'\n    Partner = Nobody\n"), read, 5,
       "Error reading B.Partner: Component Nobody not found"},
      {"reference of another class", in("    Partner = P\n  end\n  object P: TSamplePanel\n"), read, 4,
       "P is not a TSampleComponent"},
      {"unknown class", in("    object C: TNoSuchClass\n    end\n"), &EClassNotFound::StaticClass(), 4,
       "Class TNoSuchClass not found"},
      {"duplicate name", in("  end\n  object b: TSampleComponent\n"), read, 5, "already exists"},
      {"item property", in("    Items = <\n      item\n        Weight = 'w'\n      end>\n"), read, 6,
       "Error reading B.Items[0].Weight"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SCOPED_TRACE(tc.text);
    // Each case is read once as a new component and once into an existing root that owns one
    // component.
    for (bool intoExisting : {false, true}) {
      TSampleForm existing(nullptr);
      auto* kept = new TSampleComponent(&existing);
      kept->SetName("Kept");
      try {
        if (intoExisting) {
          ReadComponentFromText(tc.text, &existing);
        } else {
          // If the read succeeds unexpectedly, the unique_ptr frees the result before the failure
          // is reported.
          std::unique_ptr<TComponent> leaked(CreateComponentFromText(tc.text, nullptr));
        }
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_TRUE(e.InheritsFrom(tc.expected)) << e.ClassName();
        // rfind at position 0 checks that the message begins with "Line N: ".
        EXPECT_EQ(String(e.what()).rfind("Line " + std::to_string(tc.line) + ": ", 0), 0u) << e.what();
        EXPECT_NE(String(e.what()).find(tc.fragment), String::npos) << e.what();
      }
      if (intoExisting) {
        // After a failed read the root still owns only Kept, and neither the root nor Kept keeps a
        // loading flag.
        ASSERT_EQ(existing.ComponentCount(), 1);
        EXPECT_EQ(existing.Components(0), kept);
        EXPECT_EQ(existing.ComponentState() & (csLoading | csReading), 0u);
        EXPECT_EQ(kept->ComponentState() & (csLoading | csReading), 0u);
      }
    }
  }
}

TEST_F(Streaming, ReadingIntoAnExistingRootReusesItsComponents) {
  TSampleForm form(nullptr);
  auto* b = new TSampleComponent(&form);
  b->SetName("B");
  // The existing B is matched by name and read into, keeping its identity; C is created and the
  // root is renamed to Main.
  ReadComponentFromText(
      "object Main: TSampleForm\n  Partner = B\n  object B: TSampleComponent\n    Count = 7\n  end\n"
      "  object C: TSampleComponent\n  end\nend",
      &form);
  EXPECT_EQ(form.Name(), "Main");
  ASSERT_EQ(form.ComponentCount(), 2);
  EXPECT_EQ(form.Components(0), b);
  EXPECT_EQ(b->Count(), 7);
  EXPECT_EQ(b->loadedCalls, 1);
  EXPECT_EQ(form.Partner(), b);

  // The wrong root class, or a component of the same name and another class.
  EXPECT_THROW(ReadComponentFromText("object X: TSampleComponent\nend", &form), EReadError);
  EXPECT_THROW(ReadComponentFromText("object Main: TSampleForm\n  object B: TSamplePanel\n  end\nend", &form),
               EReadError);
  // Neither failed read added or removed a component.
  EXPECT_EQ(form.ComponentCount(), 2);
}

TEST_F(Streaming, WhatCannotBeReadBackIsNotWritten) {
  TSampleForm form(nullptr);
  form.SetName("Form1");
  form.SetCaption("Form1");
  TSampleForm other(nullptr);
  other.SetName("Other");
  auto* unnamed = new TSampleComponent(&form);

  // Each refused write in turn: a reference to an unnamed component, a reference outside the tree,
  // an event bound to an object other than the root, and an enum value with no name.
  form.SetPartner(unnamed);
  EXPECT_THROW(WriteComponentToText(&form), EWriteError);
  form.SetPartner(&other);  // not part of the tree
  EXPECT_THROW(WriteComponentToText(&form), EWriteError);
  form.SetPartner(nullptr);
  unnamed->SetOnChange(TNotifyEvent::Bind<&TSampleForm::HandleChange>(&other));  // not the root's
  EXPECT_THROW(WriteComponentToText(&form), EWriteError);
  unnamed->SetOnChange(nullptr);
  form.SetStyle(static_cast<TSampleStyle>(9));
  EXPECT_THROW(WriteComponentToText(&form), EWriteError);
  form.SetStyle(ssPlain);
  // With the faults undone, the unnamed component is written as an object with only its class.
  EXPECT_EQ(WriteComponentToText(&form), "object Form1: TSampleForm\n  object TSampleComponent\n  end\nend\n");
}

TEST_F(Streaming, FilesStreamsAndResources) {
  const fs::path dir = fs::path(VOZEZ_TEST_BINARY_DIR) / "streaming-files";
  fs::create_directories(dir);
  const String file = (dir / "Form1.txt").string();
  auto form = BuildSampleTree();
  WriteComponentFile(file, form.get());
  std::unique_ptr<TComponent> read(CreateComponentFromFile(file, nullptr));
  ExpectSameTree(*form, dynamic_cast<TSampleForm&>(*read));
  TSampleForm into(nullptr);
  ReadComponentFile(file, &into);
  EXPECT_EQ(into.Caption(), form->Caption());

  // A tree that cannot be written leaves the file as it was.
  into.SetPartner(new TSampleComponent(&into));  // unnamed: refused
  EXPECT_THROW(WriteComponentFile(file, &into), EWriteError);
  // The file still holds the earlier good write, so a refused write leaves it untouched.
  EXPECT_EQ(ReadFile(file), WriteComponentToText(form.get()));

  // Streams: from the position on.
  TStringStream stream("prefix:");
  // Writing begins at the end of the stream, after the 7 characters of "prefix:", and reading
  // begins at position 7.
  stream.Seek(0, soEnd);
  WriteComponentToStream(stream, form.get());
  EXPECT_EQ(stream.DataString(), "prefix:" + ReadFile(file));
  stream.SetPosition(7);
  std::unique_ptr<TComponent> fromStream(CreateComponentFromStream(stream, nullptr));
  ExpectSameTree(*form, dynamic_cast<TSampleForm&>(*fromStream));

  EXPECT_THROW(ReadComponentFile((dir / "missing.txt").string(), &into), EFOpenError);
  EXPECT_THROW(WriteComponentFile((dir / "no-such-dir" / "x.txt").string(), form.get()), EFCreateError);

  // The sample form is embedded in this test program as a resource.
  EXPECT_EQ(FindResourceText("sampleform"), ReadFile(fs::path(VOZEZ_TEST_DATA_DIR) / "SampleForm.txt"));
  // Resource names match regardless of case, since "sampleform" and "SampleForm" find the same
  // resource.
  EXPECT_TRUE(ResourceExists("SampleForm"));
  TSampleForm fromResource(nullptr);
  ReadComponentResource("SampleForm", &fromResource);
  ExpectSameTree(*form, fromResource);
  EXPECT_EQ(FindResourceText("GREETING"), ReadFile(fs::path(VOZEZ_TEST_DATA_DIR) / "Greeting.txt"));
  EXPECT_THROW(FindResource("NoSuchResource"), EResNotFound);
  EXPECT_THROW(ReadComponentResource("NoSuchResource", &fromResource), EResNotFound);
}

// The fuzzer's seed corpus, replayed through the same checks.
TEST_F(Streaming, FuzzCorpusReplays) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(VOZEZ_FORM_CORPUS_DIR)) {
    SCOPED_TRACE(entry.path().string());
    // CheckFormText aborts the whole test program on a broken rule rather than failing one
    // assertion.
    CheckFormText(ReadFile(entry.path()));
    ++files;
  }
  // An empty corpus directory fails the test instead of passing with no checks.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vozez
