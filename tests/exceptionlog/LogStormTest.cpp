// Storm protection: counting repeated exceptions instead of writing them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "exceptionlog/LogError.h"
#include "exceptionlog/LogStorm.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

// Distinct fake throw sites, used here only as keys and for comparison.
void* const kSiteA = reinterpret_cast<void*>(0x1000);
void* const kSiteB = reinterpret_cast<void*>(0x2000);

// Keys are class plus site. With limit 2, site A's throws at 0 and 1 pass and those at 2, 3 and 10
// are counted. Site B and EListError are separate keys. The throw at 11 lies past the 10 s window
// begun at 0.
TEST(ExceptionStorm, AdmitsUpToTheLimitPerClassAndAddressWithinTheWindow) {
  struct Step {
    const char* cls;
    void* site;
    double at;
    bool admitted;
    int summaries;  // storms ended by this step
  };
  const Step steps[] = {
      {"EConvertError", kSiteA, 0, true, 0},   {"EConvertError", kSiteA, 1, true, 0},
      {"EConvertError", kSiteA, 2, false, 0},  {"EConvertError", kSiteA, 3, false, 0},
      {"EConvertError", kSiteB, 4, true, 0},   {"EListError", kSiteA, 5, true, 0},
      {"EConvertError", kSiteA, 10, false, 0},  // still inside the 10 s window
      {"EConvertError", kSiteA, 11, true, 1},   // the window has passed: a new storm
  };
  TQZExceptionStorm storm;
  storm.SetLimit(2);
  storm.SetSeconds(10);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.at));
    // A fresh vector per step, so the size check sees only what this call appended.
    std::vector<TQZExceptionStorm::Summary> ended;
    EXPECT_EQ(storm.Admit(s.cls, s.site, s.at, ended), s.admitted);
    ASSERT_EQ(static_cast<int>(ended.size()), s.summaries);
    if (!ended.empty()) {
      EXPECT_EQ(ended[0].className, "EConvertError");
      EXPECT_EQ(ended[0].address, kSiteA);
      // The throws at 2, 3 and 10; the two admitted ones are not counted.
      EXPECT_EQ(ended[0].repeated, 3);
    }
  }
  EXPECT_TRUE(storm.Flush().empty());  // nothing over the limit is open
}

TEST(ExceptionStorm, LimitZeroAdmitsEverythingAndFlushReportsOpenStorms) {
  TQZExceptionStorm storm;
  std::vector<TQZExceptionStorm::Summary> ended;
  // The default-constructed storm admits all 100 identical calls and ends no storm.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(storm.Admit("EAbort", kSiteA, 0, ended));
  EXPECT_TRUE(ended.empty());
  EXPECT_TRUE(storm.Flush().empty());
  storm.SetLimit(1);
  // With limit 1 only the first of these five calls passes; the other four stay counted in an open
  // storm.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(storm.Admit("EAbort", kSiteA, 0, ended), i == 0);
  const auto open = storm.Flush();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(StormSummaryText(open[0]), "EAbort at " + Format("%p", {kSiteA}) + " repeated 4 times");
}

// 10000 throws from one statement with a storm limit of 1 should leave one full record and one
// summary counting the other 9999.
TEST(ExceptionStorm, AStormOfTenThousandWritesOneRecordAndOneSummary) {
  char tmpl[] = "/tmp/exstormXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const String dir = tmpl;
  auto backend = std::make_unique<ui::HeadlessBackend>();
  backend->SetEcho(false);
  ui::SetCurrent(std::move(backend));
  Application()->SetOnException(nullptr);
  void* site = nullptr;
  {
    TQZExceptionLog log(nullptr);
    log.SetLogFile(dir + "/storm.log");
    log.SetFormats({lfExceptionClassName, lfMessage});
    log.SetErrorDialog(edNone);
    log.SetStormLimit(1);
    log.SetActive(true);
    for (int i = 0; i < 10000; ++i) {
      try {
        throw EConvertError("'x' is not a valid integer value");
      } catch (...) {
        if (!site) site = ExceptAddr();
        Application()->HandleException(nullptr);
      }
    }
  }
  std::ifstream in(dir + "/storm.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const String text = s.str();
  auto count = [&](const String& what) {
    int n = 0;
    for (auto p = text.find(what); p != String::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Classname: EConvertError"), 1) << text;
  EXPECT_EQ(count(" repeated "), 1) << text;
  EXPECT_NE(text.find("EConvertError at " + Format("%p", {site}) + " repeated 9999 times"), String::npos) << text;
  Application()->SetOnException(nullptr);
  ui::SetCurrent(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vozez
