// Many writers on one log file: threads of one process serialised by the log
// write lock, processes kept apart by the file's share mode.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogTestUtil.h"
#include "logcore/LogBase.h"

namespace vozez {
namespace {

using testutil::Slurp;

// Parses the XML file with a real parser and prints one line per record:
// "<tag> <text>", then "end-ok" when the file ends in exactly one "</DATA>".
const char* const kXmlLister = R"(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
root = ET.fromstring(data)
assert root.tag == 'DATA', root.tag
for e in root:
    print(e.tag, (e.text or '').strip())
print('end-ok' if data.endswith(b'</DATA>') and data.count(b'</DATA>') == 1 else 'end-bad')
)";

// The record of writer `w`, number `i`, padded so that torn writes show.
std::string Payload(int w, int i) { return "w" + std::to_string(w) + "-" + std::to_string(i) + "-" + std::string(40, 'p'); }

// Checks the listing of kXmlLister: every record whole, each writer's records
// in their order, `expected[w]` records of writer w.
void CheckXmlListing(const std::string& listing, const std::map<int, std::vector<int>>& expected) {
  std::istringstream in(listing);
  std::string tag, text, last;
  std::map<int, std::vector<int>> seen;
  const std::regex shape("w(\\d+)-(\\d+)-p{40}");
  std::string line;
  while (std::getline(in, line)) {
    last = line;
    if (line == "end-ok" || line == "end-bad") break;
    std::istringstream fields(line);
    fields >> tag >> text;
    std::smatch m;
    ASSERT_EQ(tag, "R") << line;
    ASSERT_TRUE(std::regex_match(text, m, shape)) << line;
    seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  ASSERT_EQ(last, "end-ok") << listing.substr(0, 2000);
  EXPECT_EQ(seen, expected);
}

class LogConcurrencyTest : public testutil::TempDirTest {};

TEST_F(LogConcurrencyTest, EightThreadsWriteWholeRecordsIntoOneFile) {
  constexpr int kThreads = 8, kRecords = 2000;
  for (TQZLogFormatting format : {qzlfXML, qzlfText}) {
    SCOPED_TRACE(format == qzlfXML ? "xml" : "text");
    const std::string path = PathOf(format == qzlfXML ? "threads.xml" : "threads.log");
    // One component per thread, all on one file: the lock is process-wide.
    std::vector<std::unique_ptr<TQZLogBase>> logs;
    for (int t = 0; t < kThreads; ++t) {
      logs.push_back(std::make_unique<TQZLogBase>(nullptr));
      logs.back()->SetFormatting(format);
      logs.back()->SetLogFile(path);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i)
          logs[t]->WriteAsString("R", format == qzlfXML ? Payload(t, i) : "R " + Payload(t, i) + "\n");
      });
    for (auto& th : threads) th.join();

    std::map<int, std::vector<int>> expected;
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kRecords; ++i) expected[t].push_back(i);
    if (format == qzlfXML) {
      CheckXmlListing(testutil::RunPython(kXmlLister, path), expected);
    } else {
      CheckXmlListing(Slurp(path) + "end-ok\n", expected);
    }
  }
}

TEST_F(LogConcurrencyTest, FourProcessesEitherWriteWholeRecordsOrRaise) {
  constexpr int kProcesses = 4, kRecords = 300;
  for (TQZLogFormatting format : {qzlfXML, qzlfText}) {
    SCOPED_TRACE(format == qzlfXML ? "xml" : "text");
    const std::string path = PathOf(format == qzlfXML ? "procs.xml" : "procs.log");
    // Each child reports the numbers of the records it wrote, one per line.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::string written;
        int code = 0;
        try {
          TQZLogBase log(nullptr);
          log.SetFormatting(format);
          log.SetLogFile(path);
          for (int i = 0; i < kRecords; ++i) {
            try {
              log.WriteAsString("R", format == qzlfXML ? Payload(p, i) : "R " + Payload(p, i) + "\n");
              written += std::to_string(i) + "\n";
            } catch (const EStreamError&) {
              // Another process had the file: this call wrote nothing.
            }
          }
        } catch (...) {
          code = 1;
        }
        testutil::Spit(PathOf("written-" + std::to_string(p)), written);
        ::_exit(code);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<int, std::vector<int>> expected;
    std::size_t total = 0;
    for (int p = 0; p < kProcesses; ++p) {
      std::istringstream in(Slurp(PathOf("written-" + std::to_string(p))));
      for (int i; in >> i;) expected[p].push_back(i);
      total += expected[p].size();
    }
    EXPECT_GT(total, 0u);
    std::erase_if(expected, [](const auto& kv) { return kv.second.empty(); });
    if (format == qzlfXML) {
      CheckXmlListing(testutil::RunPython(kXmlLister, path), expected);
    } else {
      CheckXmlListing(Slurp(path) + "end-ok\n", expected);
    }
  }
}

}  // namespace
}  // namespace vozez
