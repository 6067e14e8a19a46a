/*
 * Drives the built vozez-evt tool, whose path VOZEZ_EVT_TOOL supplies and without which the file
 * compiles to nothing, against the registry store under each test's root_. Run builds one shell
 * command per call, sends standard output and error to files in root_ and reads them back once the
 * tool exits. The first test takes a source through registering with a message DLL, writing
 * entries, listing, showing, exporting, backing up and clearing; the second checks the exit codes
 * of bad command lines and missing logs.
 */
#ifdef VOZEZ_EVT_TOOL
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/EventLog.h"
#include "tests/platform/MessageDll.h"
#include "tests/platform/RegistryTestRoot.h"

namespace vozez::platform {
namespace {

class VozezEvtTest : public vozez::testing::RegistryRootTest {
 protected:
  struct Result {
    int code = -1;
    std::string out, err;
  };

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  /// Runs the tool on this test's store; arguments are quoted for the shell.
  Result Run(const std::vector<std::string>& args) {
    // Every argument sits inside single quotes, so spaces and percent signs reach the tool
    // unchanged instead of being read by the shell.
    std::string cmd = std::string("'") + VOZEZ_EVT_TOOL + "' --root '" + root_ + "/registry'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + root_ + "/.out' 2>'" + root_ + "/.err'";
    const int status = std::system(cmd.c_str());
    // A tool ended by a signal has no exit status and reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(root_ + "/.out"), Slurp(root_ + "/.err")};
  }
};

TEST_F(VozezEvtTest, RegistersWritesShowsExportsBacksUpAndClears) {
  // Message 300 takes two inserts and a doubled percent sign, so C: and 93 give "Disk C: is 93%
  // full."; message 301's %n splits it into two lines, which the JSON export shows as an escaped
  // CR LF pair.
  const std::string dll = vozez::testing::BuildMessageDll(
      root_, "tool", {{300, "English", "Disk %1 is %2%% full."}, {301, "English", "Line one%nline two"}});
  ASSERT_FALSE(dll.empty());
  ASSERT_EQ(Run({"register", "Custom", "Disk", dll}).code, 0);
  ASSERT_EQ(Run({"write", "Disk", "--type", "warning", "--id", "300", "C:", "93"}).code, 0);
  ASSERT_EQ(Run({"write", "Disk", "--id", "301", "--category", "2"}).code, 0);
  // Unregistered names no registered source, so the entry lands in Application without a message,
  // and show prints its strings joined by "; ".
  ASSERT_EQ(Run({"write", "Unregistered", "--id", "5", "plain", "text"}).code, 0);

  const Result logs = Run({"logs"});
  EXPECT_EQ(logs.code, 0);
  EXPECT_NE(logs.out.find("Application\t1\t"), std::string::npos) << logs.out;
  EXPECT_NE(logs.out.find("Custom\t2\t"), std::string::npos) << logs.out;

  const Result show = Run({"show", "Custom"});
  EXPECT_EQ(show.code, 0);
  std::istringstream lines(show.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // Position 0 is the oldest record, and its number 1 is the oldest record number plus that
  // position.
  EXPECT_EQ(first.substr(0, 4), "0\t1\t");
  EXPECT_NE(first.find("\twarning\tDisk\t300\tDisk C: is 93% full."), std::string::npos) << first;
  EXPECT_NE(second.find("\tinformation\tDisk\t301\tLine one"), std::string::npos) << second;
  const Result plain = Run({"show", "Application", "--from", "0", "--count", "1"});
  EXPECT_NE(plain.out.find("\tUnregistered\t5\tplain; text\n"), std::string::npos) << plain.out;

  const Result json = Run({"export", "Custom", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"source\":\"Disk\",\"computer\":"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"id\":300,\"strings\":[\"C:\",\"93\"],\"message\":\"Disk C: is 93% full.\"}\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"message\":\"Line one\\r\\nline two\"}"), std::string::npos) << json.out;
  const Result text = Run({"export", "Custom", root_ + "/export.txt"});
  EXPECT_EQ(text.code, 0);
  const std::string exported = Slurp(root_ + "/export.txt");
  EXPECT_NE(exported.find("Record 1\nTime: "), std::string::npos);
  EXPECT_NE(exported.find("Event ID: 300\nString 1: C:\nString 2: 93\nMessage: Disk C: is 93% full.\n"),
            std::string::npos)
      << exported;

  EXPECT_EQ(Run({"backup", "Custom", root_ + "/copy.evt"}).code, 0);
  // A backup never overwrites: the second copy to the same file fails with the system-error code
  // 3.
  EXPECT_EQ(Run({"backup", "Custom", root_ + "/copy.evt"}).code, 3);  // exists
  EventLogHandle h = 0;
  // The backup file is opened straight through the platform API, which must count both Custom
  // records.
  ASSERT_EQ(OpenBackupEventLog("", root_ + "/copy.evt", &h), 0u);
  std::uint32_t count = 0;
  EXPECT_EQ(GetNumberOfEventLogRecords(h, &count), 0u);
  EXPECT_EQ(count, 2u);
  CloseEventLog(h);
  EXPECT_EQ(Run({"clear", "Custom", "--backup", root_ + "/before-clear.evt"}).code, 0);
  EXPECT_EQ(Run({"show", "Custom"}).out, "");
  EXPECT_TRUE(std::ifstream(root_ + "/before-clear.evt").good());
}

TEST_F(VozezEvtTest, BadCommandLinesAndMissingLogs) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Code 1 marks a rejected command line, code 2 a log that does not exist.
  const Case cases[] = {
      {{}, 1},
      {{"frobnicate"}, 1},
      {{"show"}, 1},
      {{"show", "Application", "--from", "x"}, 1},
      {{"write", "S", "--type", "loud"}, 1},
      {{"write", "S", "--category", "70000"}, 1},
      {{"register", "Application", "S"}, 1},
      {{"show", "NoSuchLog"}, 2},
      {{"clear", "NoSuchLog"}, 2},
      {{"backup", "Application"}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Run(c.args).code, c.code);
  }
}

}  // namespace
}  // namespace vozez::platform
#endif
