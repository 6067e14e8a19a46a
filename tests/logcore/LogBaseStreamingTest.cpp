// Published properties of the log base and its send-to settings through text
// form files.
#include <gtest/gtest.h>

#include <memory>

#include "host/Streaming.h"
#include "logcore/LogBase.h"

namespace vozez {
namespace {

// Registers the class first so the reader can create it by name from the text. The cast gives null
// if the text produced some other class.
std::unique_ptr<TQZLogBase> ReadBack(const String& text) {
  RegisterClass(&TQZLogBase::StaticClass());
  return std::unique_ptr<TQZLogBase>(dynamic_cast<TQZLogBase*>(CreateComponentFromText(text, nullptr)));
}

TEST(LogBaseStreaming, DefaultsAreNotWrittenButActiveAlwaysIs) {
  TQZLogBase log(nullptr);
  log.SetName("Log1");
  const String text = WriteComponentToText(&log);
  // A fresh component writes only Active, because that property declares no default. The others
  // are at their defaults and are left out, and reading back restores those defaults.
  EXPECT_EQ(text, "object Log1: TQZLogBase\n  Active = False\nend\n");
  auto back = ReadBack(text);
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->Active());
  EXPECT_EQ(back->LogFile(), "qzevents.log");
  EXPECT_EQ(back->Formatting(), qzlfText);
  EXPECT_EQ(back->SendTo()->EMailBody(), TQZLSendTo::kDefaultEMailBody);
}

TEST(LogBaseStreaming, EveryPropertyWithANonDefaultValueReadsBackEqual) {
  TQZLogBase log(nullptr);
  log.SetName("Log1");
  log.SetActive(true);
  log.SetFormatting(qzlfXML);
  log.SetLogFile("/var/log/app.d/errors.xml");
  TQZLSendTo* s = log.SendTo();
  s->SetEMail("a@example.com; b@example.com");
  s->SetEMailSubject("It's broken");
  // The empty body differs from the default body, so it must be stored and read back as empty
  // rather than as the default.
  s->SetEMailBody("");
  s->SetEMailOpenBeforeSend(false);
  s->SetWWW("https://example.com/support?q=1");
  s->SetAttachScreenShot(false);
  s->SetScreenshotFormat(sfJpeg);
  s->SetAttachLog(true);
  s->SetResolveNames(false);
  s->SetOptions({doEmail});
  s->AdditionalFiles()->Add("/tmp/one.txt");
  // A UTF-8 path among the additional files checks that non-ASCII text survives the form text.
  s->AdditionalFiles()->Add("/tmp/\xC3\xA4.txt");

  const String text = WriteComponentToText(&log);
  auto back = ReadBack(text);
  ASSERT_NE(back, nullptr) << text;
  // Writing the reloaded component must reproduce the same text, which shows no non-default value
  // was lost or changed on the way.
  EXPECT_EQ(WriteComponentToText(back.get()), text);
  EXPECT_TRUE(back->Active());
  EXPECT_EQ(back->Formatting(), qzlfXML);
  EXPECT_EQ(back->LogFile(), "/var/log/app.d/errors.xml");
  const TQZLSendTo* r = back->SendTo();
  EXPECT_EQ(r->EMail(), s->EMail());
  EXPECT_EQ(r->EMailSubject(), s->EMailSubject());
  EXPECT_EQ(r->EMailBody(), "") << "an emptied body is stored and read back";
  EXPECT_FALSE(r->EMailOpenBeforeSend());
  EXPECT_EQ(r->WWW(), s->WWW());
  EXPECT_FALSE(r->AttachScreenShot());
  EXPECT_EQ(r->ScreenshotFormat(), sfJpeg);
  EXPECT_TRUE(r->AttachLog());
  EXPECT_FALSE(r->ResolveNames());
  EXPECT_EQ(r->Options(), TQZLDialogOptions{doEmail});
  EXPECT_TRUE(r->AdditionalFiles()->Equals(*s->AdditionalFiles()));
}

TEST(LogBaseStreaming, StoredNameOfAnXmlLogIsKeptWhenLoaded) {
  struct Case {
    const char* what;
    String logFile;  // set after Formatting
    String expected;
  };
  const Case cases[] = {
      {"xml name", "errors.xml", "errors.xml"},
      {"other extension chosen after the format", "errors.log", "errors.log"},
      {"default name chosen after the format", "qzevents.log", "qzevents.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQZLogBase log(nullptr);
    log.SetName("Log1");
    // SetFormatting comes before SetLogFile, so each case keeps the name it set, whatever its
    // extension. Reading back must not rename it, although loading sets Formatting as well.
    log.SetFormatting(qzlfXML);
    log.SetLogFile(c.logFile);
    auto back = ReadBack(WriteComponentToText(&log));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->LogFile(), c.expected);
    EXPECT_EQ(back->Formatting(), qzlfXML);
    // Outside loading the setter renames as always.
    back->SetFormatting(qzlfXML);
    // After loading, assigning the format renames as usual: "errors.log" and "qzevents.log" become
    // "errors.xml" and "qzevents.xml".
    EXPECT_EQ(back->LogFile(), ChangeFileExt(c.expected, ".xml"));
  }
}

}  // namespace
}  // namespace vozez
