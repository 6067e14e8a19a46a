// What a log user reads when the log file cannot be used: the file's name and
// a reason a user understands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LogTestUtil.h"
#include "host/Streams.h"
#include "logcore/LogBase.h"

namespace vozez {
namespace {

using testutil::TempDirTest;

class LogFileMessagesTest : public TempDirTest {};

// A named pipe as the log file: it cannot be positioned, and the message
// says which file that is.
TEST_F(LogFileMessagesTest, APipeAsTheLogFileIsNamedInTheError) {
  const std::string path = PathOf("pipe.log");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (TQZLogFormatting formatting : {qzlfText, qzlfXML}) {
    SCOPED_TRACE(formatting == qzlfXML ? "XML" : "text");
    TQZLogBase log(nullptr);
    log.SetFormatting(formatting);
    log.SetLogFile(path);
    try {
      log.WriteAsString("REC", "value");
      ADD_FAILURE() << "no exception";
    } catch (const EStreamError& e) {
      EXPECT_NE(e.Message().find("\"" + path + "\""), String::npos) << e.Message();
      EXPECT_NE(e.Message().find("Illegal seek"), String::npos) << e.Message();
    }
  }
}

// Another open that denies writers: the message names the file and says it
// is in use, as users know it from other systems.
TEST_F(LogFileMessagesTest, AFileHeldByAnotherOpenIsReportedAsBeingUsed) {
  const std::string path = PathOf("held.log");
  testutil::Spit(path, "old\r\n");
  TFileStream holder(path, fmOpenReadWrite | fmShareDenyWrite);
  TQZLogBase log(nullptr);
  log.SetLogFile(path);
  try {
    log.WriteAsString("REC", "value");
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file \"" + path + "\""), String::npos) << e.Message();
    EXPECT_NE(e.Message().find("being used by another process"), String::npos) << e.Message();
  }
  EXPECT_EQ(testutil::Slurp(path), "old\r\n");
}

}  // namespace
}  // namespace vozez
