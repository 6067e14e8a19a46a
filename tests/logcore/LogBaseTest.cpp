/*
 * Unit checks of the log component and its send-to settings. They cover default values, the
 * published property order and which properties get stored. They also cover how the send-to object
 * and the additional-file list are copied, and the extension change on each Formatting assignment.
 * The write tests check the exact bytes a sequence of writes leaves in the file, running in the
 * fixture's temporary directory. Expected XML is built from the shared prologue, then Rec records,
 * then one "</DATA>".
 */
#include "logcore/LogBase.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "LogTestUtil.h"
#include "logcore/LogRecord.h"

namespace vozez {
namespace {

using testutil::Slurp;
using testutil::Spit;
using testutil::TempDirTest;

const std::string kPrologue(logrecord::kXmlPrologue);

// One XML record as the log writes it: a two-space indent, the value verbatim, and CRLF before and
// after the closing tag. For example, Rec("B", "2") is 16 bytes.
std::string Rec(const std::string& name, const std::string& value) {
  return "  <" + name + ">" + value + "\r\n  </" + name + ">\r\n";
}

// ---------------------------------------------------------------------------
// Properties

std::vector<String> PropertyNames(TClass cls) {
  std::vector<String> names;
  // Collects names in the order the class's property table gives them. The tests below expect Name
  // and Tag, the inherited ones, first.
  for (const TPropInfo* p : cls->Properties()) names.push_back(p->Name);
  return names;
}

TEST(LogBase, DefaultsAndPublishedPropertiesInOrder) {
  TQZLogBase log(nullptr);
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.LogFile(), "qzevents.log");
  ASSERT_NE(log.SendTo(), nullptr);
  EXPECT_EQ(log.Formatting(), qzlfText);
  // The order of this list is part of the check, not only the set of names.
  EXPECT_EQ(PropertyNames(log.ClassType()),
            (std::vector<String>{"Name", "Tag", "Active", "LogFile", "SendTo", "Formatting", "Forward"}));
  // Active declares no default: stored either way. The others only differing.
  EXPECT_TRUE(GetPropInfo(log, "Active")->IsStored(log));
  EXPECT_FALSE(GetPropInfo(log, "LogFile")->IsStored(log));
  EXPECT_FALSE(GetPropInfo(log, "Formatting")->IsStored(log));
  log.SetLogFile("");
  // "" differs from the default "qzevents.log", so it counts as stored, and reading the form does
  // not bring the default back.
  EXPECT_TRUE(GetPropInfo(log, "LogFile")->IsStored(log)) << "an emptied name must survive a form file";
}

TEST(LogBase, SendToDefaultsAndPropertyOrder) {
  TQZLSendTo s;
  EXPECT_EQ(PropertyNames(s.ClassType()),
            (std::vector<String>{"EMail", "EMailSubject", "EMailBody", "EMailOpenBeforeSend", "WWW",
                                 "AttachScreenShot", "ScreenshotFormat", "AttachLog", "ResolveNames", "Options",
                                 "AdditionalFiles"}));
  EXPECT_EQ(s.EMail(), "");
  EXPECT_EQ(s.EMailSubject(), "");
  // The default body is the class constant, which DefaultMailBodyShape checks line by line.
  EXPECT_EQ(s.EMailBody(), TQZLSendTo::kDefaultEMailBody);
  EXPECT_TRUE(s.EMailOpenBeforeSend());
  EXPECT_EQ(s.WWW(), "");
  EXPECT_TRUE(s.AttachScreenShot());
  EXPECT_EQ(s.ScreenshotFormat(), sfBitmap);
  EXPECT_FALSE(s.AttachLog());
  EXPECT_TRUE(s.ResolveNames());
  EXPECT_EQ(s.Options(), (TQZLDialogOptions{doScreenshot, doEmail, doWeb}));
  // The three default options together give the bit mask 7.
  EXPECT_EQ(s.Options().Bits(), 7u);
  EXPECT_EQ(s.AdditionalFiles()->Count(), 0);
  // Every property of a fresh object is at its default, including the empty list, so none of them
  // is stored.
  for (const TPropInfo* p : s.ClassType()->Properties()) {
    SCOPED_TRACE(p->Name);
    EXPECT_FALSE(p->IsStored(s)) << "a default is not stored";
  }
}

TEST(LogBase, DefaultMailBodyShape) {
  const String& body = TQZLSendTo::kDefaultEMailBody;
  TStringList lines;
  lines.SetText(body);
  // SetText splits the body at its line breaks, giving four lines, the third being 74 dashes.
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[0], "This message contain technical information about program execution error.");
  EXPECT_EQ(lines[2], String(74, '-'));
  EXPECT_EQ(lines[3], "PLEASE, INSERT YOUR COMMENT HERE: ");
  EXPECT_EQ(body.substr(body.size() - 2), ": ") << "no line break at the end";
  // The first line feed is the one of the first CRLF, so no bare LF comes before it.
  EXPECT_EQ(body.find('\n'), body.find("\r\n") + 1);
  // The four line lengths plus three CRLFs of 2 bytes add up to the whole body. So there is
  // nothing but those lines, and no break after the last.
  EXPECT_EQ(lines[0].size() + 2 + lines[1].size() + 2 + 74 + 2 + lines[3].size(), body.size());
  // Two placeholders, both on the second line, and the system's own wording.
  auto placeholders = [](const String& text) {
    int n = 0;
    for (std::size_t at = text.find("%s"); at != String::npos; at = text.find("%s", at + 2)) ++n;
    return n;
  };
  // Counts "%s" occurrences without overlap. Both placeholders must lie on the second line, so
  // none are elsewhere.
  EXPECT_EQ(placeholders(body), 2);
  EXPECT_EQ(placeholders(lines[1]), 2);
  EXPECT_NE(lines[1].find("after horisontal line below."), String::npos);
}

TEST(LogBase, AdditionalFilesAreCopiedIntoTheOwnedList) {
  TQZLSendTo s;
  TStrings* own = s.AdditionalFiles();
  TStringList source{"/a/1.txt", "/a/2.txt", "/a/3.txt"};
  // The strings are copied into the object's own list. Clearing the source afterwards shows the
  // copy stays, and the pointer does not change.
  s.SetAdditionalFiles(&source);
  source.Clear();
  EXPECT_EQ(s.AdditionalFiles(), own);
  EXPECT_EQ(own->ToVector(), (std::vector<String>{"/a/1.txt", "/a/2.txt", "/a/3.txt"}));
  // A non-empty list differs from the empty default, so it is stored.
  EXPECT_TRUE(GetPropInfo(s, "AdditionalFiles")->IsStored(s));
  // Through the property table the same.
  TStringList two{"x", "y"};
  // Setting the property through the property table goes the same way: it copies into the owned
  // list instead of taking the caller's object.
  SetObjectProp(s, "AdditionalFiles", &two);
  EXPECT_EQ(s.AdditionalFiles(), own);
  EXPECT_EQ(own->Count(), 2);
  // Null clears the list and keeps the list object itself.
  s.SetAdditionalFiles(nullptr);
  EXPECT_EQ(own->Count(), 0);
}

TEST(LogBase, SendToAssignIsRefusedButTheSendToPropertyCopies) {
  TQZLSendTo a, b;
  // Assign between two send-to objects raises EConvertError. Setting the SendTo property of a
  // component still copies every field.
  EXPECT_THROW(a.Assign(&b), EConvertError);

  TQZLogBase log(nullptr);
  TQZLSendTo* own = log.SendTo();
  auto other = std::make_unique<TQZLSendTo>();
  other->SetEMail("support@example.com");
  other->SetEMailSubject("Crash");
  other->SetEMailBody("");
  other->SetEMailOpenBeforeSend(false);
  other->SetWWW("https://example.com/help");
  other->SetAttachScreenShot(false);
  other->SetScreenshotFormat(sfJpeg);
  other->SetAttachLog(true);
  other->SetResolveNames(false);
  other->SetOptions({doWeb});
  other->AdditionalFiles()->Add("/tmp/extra.txt");

  SetObjectProp(log, "SendTo", other.get());
  // The source is destroyed right after the set. The checks below still see every value, so they
  // were copied, not referenced.
  other.reset();  // the caller's object goes; the component's stays whole
  EXPECT_EQ(log.SendTo(), own);
  EXPECT_EQ(own->EMail(), "support@example.com");
  EXPECT_EQ(own->EMailSubject(), "Crash");
  EXPECT_EQ(own->EMailBody(), "");
  EXPECT_FALSE(own->EMailOpenBeforeSend());
  EXPECT_EQ(own->WWW(), "https://example.com/help");
  EXPECT_FALSE(own->AttachScreenShot());
  EXPECT_EQ(own->ScreenshotFormat(), sfJpeg);
  EXPECT_TRUE(own->AttachLog());
  EXPECT_FALSE(own->ResolveNames());
  EXPECT_EQ(own->Options(), TQZLDialogOptions{doWeb});
  EXPECT_EQ(own->AdditionalFiles()->ToVector(), std::vector<String>{"/tmp/extra.txt"});
  // Its own object and null change nothing.
  log.SetSendTo(own);
  log.SetSendTo(nullptr);
  EXPECT_EQ(own->EMail(), "support@example.com");
  EXPECT_EQ(own->AdditionalFiles()->Count(), 1);
}

// Every SetFormatting call replaces the extension, even with the format already in force. The part
// after the last dot of the last path part is swapped: "app.tar.gz" becomes "app.tar.xml". A dot
// in a directory is ignored, and both '/' and '\' end a directory part. A name without a dot gets
// the extension appended: "" becomes ".xml".
TEST(LogBase, FormattingReplacesTheExtensionOnEveryAssignment) {
  struct Case {
    String before;
    std::vector<TQZLogFormatting> assigned;
    String after;
  };
  const Case cases[] = {
      {"qzevents.log", {qzlfXML}, "qzevents.xml"},
      {"qzevents.log", {qzlfXML, qzlfText}, "qzevents.log"},
      {"qzevents.log", {qzlfXML, qzlfXML}, "qzevents.xml"},
      {"app.txt", {qzlfText}, "app.log"},  // same value: still replaced
      {"C:\\logs\\app", {qzlfXML}, "C:\\logs\\app.xml"},
      {"C:app", {qzlfXML}, "C:app.xml"},
      {"", {qzlfXML}, ".xml"},
      {"", {qzlfText}, ".log"},
      {"app.tar.gz", {qzlfXML}, "app.tar.xml"},
      {"name.", {qzlfText}, "name.log"},
      {"logs.d\\app", {qzlfXML}, "logs.d\\app.xml"},
      {"/var/logs.d/app", {qzlfXML}, "/var/logs.d/app.xml"},
      {"/var/logs.d/app.old", {qzlfXML}, "/var/logs.d/app.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TQZLogBase log(nullptr);
    log.SetLogFile(c.before);
    for (TQZLogFormatting f : c.assigned) log.SetFormatting(f);
    EXPECT_EQ(log.LogFile(), c.after);
    // The format itself is the last one assigned, whatever renaming happened.
    EXPECT_EQ(log.Formatting(), c.assigned.back());
  }
}

// A descendant's SetActive does not run for the base constructor's call.
class TSwitchCounter : public TQZLogBase {
 public:
  explicit TSwitchCounter(TComponent* owner) : TQZLogBase(owner) {}
  // Counts only the calls that reach this override. The base constructor's own switch-off must not
  // be among them.
  void SetActive(bool Value) override {
    ++calls;
    TQZLogBase::SetActive(Value);
  }
  int calls = 0;
};

TEST(LogBase, DescendantStartsSwitchedOffWithoutItsOverrideRunning) {
  TComponent owner(nullptr);
  auto* log = new TSwitchCounter(&owner);
  EXPECT_EQ(log->calls, 0);
  EXPECT_FALSE(log->Active());
  // Setting the property through the table with 1 dispatches to the override and switches the
  // component on.
  SetOrdProp(*log, "Active", 1);
  EXPECT_EQ(log->calls, 1);
  EXPECT_TRUE(log->Active());
}

// ---------------------------------------------------------------------------
// Writing: exact bytes

struct Write {
  String name, value;
};

struct WriteCase {
  const char* what;
  TQZLogFormatting format;
  std::optional<std::string> initial;  // the file before the writes, if any
  std::vector<Write> writes;
  std::optional<std::string> expected;  // none: no file
};

class LogWriteTest : public TempDirTest {};

TEST_F(LogWriteTest, FileBytesAfterEachSequenceOfWrites) {
  // A well-formed XML log of one record, used as the starting file of several cases.
  const std::string kept = kPrologue + Rec("A", "1") + "</DATA>";
  const std::string eur = "\xE2\x82\xAC";  // U+20AC
  // In XML the record is written from the last '<' of the file but never before offset 1, writing
  // over what was there. So "<" keeps its byte and gets the record after it. "0" followed by 60
  // dots gets the record at offset 1, and 16 + 7 of its dots are overwritten, leaving 37 at the
  // end. After kept plus CRLF, the 23 new bytes cover the 9 bytes of "</DATA>\r\n" that they
  // replace.
  const WriteCase cases[] = {
      {"text: values concatenated", qzlfText, {}, {{"N", "a"}, {"N", "b"}}, "ab"},
      {"text: empty value creates nothing", qzlfText, {}, {{"N", ""}}, std::nullopt},
      {"text: empty value leaves a file alone", qzlfText, "old", {{"N", ""}}, "old"},
      {"text: line breaks only as given", qzlfText, "x", {{"N", "1\r\n"}, {"M", "2"}}, "x1\r\n2"},
      {"text: UTF-8", qzlfText, {}, {{"N", "\xC3\xA4" + eur}}, "\xC3\xA4" + eur},
      {"xml: first write", qzlfXML, {}, {{"N1", "V1"}}, kPrologue + Rec("N1", "V1") + "</DATA>"},
      {"xml: second write keeps one closing tag",
       qzlfXML,
       {},
       {{"N1", "V1"}, {"N2", "l1\r\nl2"}},
       kPrologue + Rec("N1", "V1") + Rec("N2", "l1\r\nl2") + "</DATA>"},
      {"xml: empty value creates nothing", qzlfXML, {}, {{"N", ""}}, std::nullopt},
      {"xml: empty value leaves a file alone", qzlfXML, kept, {{"N", ""}}, kept},
      {"xml: empty name", qzlfXML, {}, {{"", "v"}}, kPrologue + "  <>v\r\n  </>\r\n</DATA>"},
      {"xml: verbatim value with closing tag",
       qzlfXML,
       {},
       {{"A", "a</DATA>&<b>"}, {"B", "2"}},
       kPrologue + Rec("A", "a</DATA>&<b>") + Rec("B", "2") + "</DATA>"},
      {"xml: UTF-8 name and value", qzlfXML, {}, {{"\xC3\xA4", eur}}, kPrologue + Rec("\xC3\xA4", eur) + "</DATA>"},
      {"xml: line break after the closing tag is covered",
       qzlfXML,
       kept + "\r\n",
       {{"B", "2"}},
       kept.substr(0, kept.size() - 7) + Rec("B", "2") + "</DATA>"},
      {"xml: no '<' at all: from offset 1, the rest stays",
       qzlfXML,
       "0" + std::string(60, '.'),
       {{"B", "2"}},
       "0" + Rec("B", "2") + "</DATA>" + std::string(60 - Rec("B", "2").size() - 7, '.')},
      {"xml: a file of one byte", qzlfXML, "<", {{"B", "2"}}, "<" + Rec("B", "2") + "</DATA>"},
      {"xml: an empty file gets the prologue", qzlfXML, "", {{"B", "2"}}, kPrologue + Rec("B", "2") + "</DATA>"},
      {"mixed: text onto an XML file appends", qzlfText, kept, {{"N", "t"}}, kept + "t"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("case.log");
    // Removes the previous case's file, so each case starts only from its own initial bytes.
    testutil::fs::remove(path);
    if (c.initial) Spit(path, *c.initial);
    TQZLogBase log(nullptr);
    log.SetLogFile(path);
    log.SetFormatting(c.format);
    // The name is set again after the format, because SetFormatting replaced the extension. This
    // keeps every case on case.log.
    log.SetLogFile(path);
    for (const Write& w : c.writes) log.WriteAsString(w.name, w.value);
    // The file must exist exactly when bytes are expected. An empty value never creates one.
    ASSERT_EQ(testutil::fs::exists(path), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(Slurp(path), *c.expected);
    }
  }
}

TEST_F(LogWriteTest, IntegersInactiveComponentsAndClearLog) {
  TQZLogBase log(nullptr);
  log.SetFormatting(qzlfXML);
  // Assigning the XML format renamed the default name.
  ASSERT_EQ(log.LogFile(), "qzevents.xml");
  // The writes below go to the file although the component is not active.
  ASSERT_FALSE(log.Active());
  log.WriteAsInteger("MIN", INT32_MIN);
  log.WriteAsInteger("ZERO", 0);
  log.WriteAsInteger("MAX", INT32_MAX);
  // The int range ends are written in full, with the sign for the minimum.
  EXPECT_EQ(Slurp(PathOf("qzevents.xml")),
            kPrologue + Rec("MIN", "-2147483648") + Rec("ZERO", "0") + Rec("MAX", "2147483647") + "</DATA>");

  log.ClearLog();
  EXPECT_FALSE(testutil::fs::exists(PathOf("qzevents.xml")));
  // A second ClearLog on the now missing file raises nothing. The next write then starts a new
  // file with the prologue.
  log.ClearLog();  // missing file: nothing
  log.WriteAsString("N", "v");
  EXPECT_EQ(Slurp(PathOf("qzevents.xml")), kPrologue + Rec("N", "v") + "</DATA>");

  log.SetLogFile("");
  log.ClearLog();  // empty name: nothing
  testutil::fs::create_directory(PathOf("adir"));
  log.SetLogFile(PathOf("adir"));
  // With a directory as the name, ClearLog raises nothing and leaves the directory in place.
  log.ClearLog();  // a directory is not a file
  EXPECT_TRUE(testutil::fs::is_directory(PathOf("adir")));
}

TEST_F(LogWriteTest, FloatsAndDatesFollowTheFormatSettings) {
  // The writes read the global format settings. A copy is kept and put back once they are done.
  const TFormatSettings saved = FormatSettings();
  TFormatSettings& fs = FormatSettings();
  fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = ',';
  fs.DateSeparator = '-';
  fs.TimeSeparator = '.';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  TQZLogBase log(nullptr);
  log.SetFormatting(qzlfXML);
  log.WriteAsFloat("F", 3.5);
  log.WriteAsFloat("F", 0.1 + 0.2);
  log.WriteAsFloat("F", 1e20);
  log.WriteAsFloat("F", -2.0);
  log.WriteAsDateTime("D", EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0));
  log.WriteAsDateTime("D", EncodeDate(2024, 2, 29));
  FormatSettings() = saved;
  // The comma, date and time separators and the day-first date format all come from the settings.
  // 0.1 + 0.2 comes out as "0,3", 1e20 as "1E20" and -2.0 as "-2". A date at midnight has no time
  // part.
  EXPECT_EQ(Slurp(PathOf("qzevents.xml")), kPrologue + Rec("F", "3,5") + Rec("F", "0,3") + Rec("F", "1E20") +
                                               Rec("F", "-2") + Rec("D", "29-02-2024 13.05.09") +
                                               Rec("D", "29-02-2024") + "</DATA>");
}

TEST_F(LogWriteTest, RelativeNameFollowsTheCurrentDirectory) {
  testutil::fs::create_directory(PathOf("one"));
  testutil::fs::create_directory(PathOf("two"));
  TQZLogBase log(nullptr);  // "qzevents.log"
  // The relative default name is resolved against the current directory at each write. The two
  // writes therefore land in two different files.
  testutil::fs::current_path(PathOf("one"));
  log.WriteAsString("N", "first");
  testutil::fs::current_path(PathOf("two"));
  log.WriteAsString("N", "second");
  EXPECT_EQ(Slurp(PathOf("one/qzevents.log")), "first");
  EXPECT_EQ(Slurp(PathOf("two/qzevents.log")), "second");
}

}  // namespace
}  // namespace vozez
