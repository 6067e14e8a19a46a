// The write hook of the log base: a descendant that overrides it runs under
// the log write lock and gets the file name and format as read under it.
#include <gtest/gtest.h>

#include <vector>

#include "LogTestUtil.h"
#include "logcore/LogBase.h"

namespace vozez {
namespace {

// Stores records in memory instead of a file.
class TMemoryLog : public TQZLogBase {
 public:
  using TQZLogBase::TQZLogBase;
  struct Record {
    String file;
    TQZLogFormatting format;
    String name, value;
    bool locked;
  };
  std::vector<Record> records;

 protected:
  void DoWriteAsString(const String& fileName, TQZLogFormatting formatting, const String& AName,
                       const String& AValue) override VOZEZ_REQUIRES(LogWriteLock()) {
    records.push_back({fileName, formatting, AName, AValue, !testutil::LockIsFreeForAnotherThread()});
  }
};

TEST(LogHook, EveryWriteReachesTheHookUnderTheLockWithTheCurrentNameAndFormat) {
  TMemoryLog log(nullptr);
  log.SetLogFile("a.log");
  log.WriteAsString("N", "v");
  log.WriteAsInteger("I", -7);
  log.SetFormatting(qzlfXML);
  log.WriteAsString("X", "w");
  log.WriteAsString("EMPTY", "");  // nothing at all
  ASSERT_EQ(log.records.size(), 3u);
  const TMemoryLog::Record expected[] = {
      {"a.log", qzlfText, "N", "v", true}, {"a.log", qzlfText, "I", "-7", true}, {"a.xml", qzlfXML, "X", "w", true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.records[i].file, expected[i].file);
    EXPECT_EQ(log.records[i].format, expected[i].format);
    EXPECT_EQ(log.records[i].name, expected[i].name);
    EXPECT_EQ(log.records[i].value, expected[i].value);
    EXPECT_TRUE(log.records[i].locked) << "the hook ran without the log write lock";
  }
  EXPECT_TRUE(testutil::LockIsFreeForAnotherThread()) << "the lock stays taken after the write";
}

}  // namespace
}  // namespace vozez
