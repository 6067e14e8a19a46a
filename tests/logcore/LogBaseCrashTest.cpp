// A writer killed in the middle of a record: the next write leaves an XML
// log of ours well-formed again, and a foreign file loses nothing more than
// it would have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "LogTestUtil.h"
#include "logcore/LogBase.h"
#include "logcore/LogRecord.h"
#include "platform/linux/Syscall.h"

namespace vozez {
namespace {

using testutil::Slurp;
using testutil::Spit;
namespace sys = platform::sys;

// Prints the elements under DATA and whether the file ends in one closing tag.
const char* const kXmlLister = R"(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
try:
    root = ET.fromstring(data)
except ET.ParseError as e:
    print('malformed', e)
    sys.exit(0)
print(' '.join(e.tag for e in root))
print('end-ok' if data.endswith(b'</DATA>') and data.count(b'</DATA>') == 1 else 'end-bad')
)";

// How many more bytes the killed writer may write before it dies.
std::size_t bytesBeforeKill = 0;

// Runs a writer of a large record in a child process that is killed with
// SIGKILL once `cut` bytes of its write reached the file.
void WriteAndKillAfter(const std::string& file, TQZLogFormatting format, const std::string& value, std::size_t cut) {
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    bytesBeforeKill = cut;
    sys::table().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      if (n >= bytesBeforeKill) {
        if (bytesBeforeKill > 0) sys::defaults().write(fd, buf, bytesBeforeKill);
        ::kill(::getpid(), SIGKILL);
      }
      bytesBeforeKill -= n;
      return sys::defaults().write(fd, buf, n);
    };
    TQZLogBase log(nullptr);
    log.SetFormatting(format);
    log.SetLogFile(file);
    log.WriteAsString("BIG", value);
    ::_exit(0);  // not reached: killed in the write
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed mid-record";
}

class LogCrashTest : public testutil::TempDirTest {};

TEST_F(LogCrashTest, AnXmlLogOfOursIsWellFormedAgainAfterTheNextWrite) {
  // A large value with elements of its own, as an exception report in XML
  // form has them, so that the last '<' of a cut record lies in its value.
  std::string big;
  while (big.size() < (1 << 16)) big += "\r\n    <Item>" + std::string(100, 'v') + "</Item>";
  const std::size_t record = logrecord::XmlRecord("BIG", big).size();
  // Cut points: in the two blanks, on the '<', in the name, in the value (in
  // and between its elements), in the closing tag, in its line end, in the
  // closing "</DATA>". The record stays when its closing tag was written whole.
  struct Cut {
    std::size_t bytes;
    const char* elements;
  };
  const Cut cuts[] = {{1, "A B"},          {2, "A B"},          {3, "A B"},
                      {6, "A B"},          {100, "A B"}, {130, "A B"},        {record / 2, "A B"},
                      {record - 13, "A B"}, {record - 9, "A B BIG"}, {record - 8, "A B BIG"},
                      {record - 1, "A B BIG"}};
  for (const auto& [cut, elements] : cuts) {
    SCOPED_TRACE("killed after " + std::to_string(cut) + " bytes");
    const std::string file = PathOf("cut-" + std::to_string(cut) + ".xml");
    TQZLogBase log(nullptr);
    log.SetFormatting(qzlfXML);
    log.SetLogFile(file);
    log.WriteAsString("A", "1");
    log.WriteAsString("B", "2");
    WriteAndKillAfter(file, qzlfXML, big, cut);
    EXPECT_EQ(testutil::RunPython(kXmlLister, file).rfind("malformed", 0), 0u) << "the kill left it whole";
    log.WriteAsString("NEXT", "3");
    EXPECT_EQ(testutil::RunPython(kXmlLister, file), std::string(elements) + " NEXT\nend-ok\n");
    log.WriteAsString("LAST", "4");
    EXPECT_EQ(testutil::RunPython(kXmlLister, file), std::string(elements) + " NEXT LAST\nend-ok\n");
  }
}

TEST_F(LogCrashTest, AForeignFileKeepsWhatFollowsTheRecord) {
  // No prologue: not a file of ours, so nothing after the record's place is
  // cut off.
  const std::string file = PathOf("foreign.xml");
  const std::string foreign = "<notes>\r\n<a>x</a> and more text";
  Spit(file, foreign);
  TQZLogBase log(nullptr);
  log.SetFormatting(qzlfXML);
  log.SetLogFile(file);
  log.WriteAsString("N", "v");
  const std::size_t at = foreign.rfind('<');
  const std::string record = logrecord::XmlRecord("N", "v");
  std::string expected = foreign.substr(0, at) + record;
  if (at + record.size() < foreign.size()) expected += foreign.substr(at + record.size());
  EXPECT_EQ(Slurp(file), expected);
}

TEST_F(LogCrashTest, ATextLogJoinsTheCutValueToTheNextRecord) {
  const std::string file = PathOf("cut.log");
  TQZLogBase log(nullptr);
  log.SetLogFile(file);
  log.WriteAsString("A", "first\r\n");
  WriteAndKillAfter(file, qzlfText, std::string(1000, 'v') + "\r\n", 10);
  log.WriteAsString("B", "second\r\n");
  EXPECT_EQ(Slurp(file), "first\r\n" + std::string(10, 'v') + "second\r\n");
}

}  // namespace
}  // namespace vozez
