// A real position-independent program logs an exception thrown in a click
// handler, with its source position resolved through its own map file.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/SysUtils.h"

#ifdef VOZEZ_EXCEPTIONLOG_PROGRAM

namespace vozez {
namespace {

String ReadAll(const String& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `argv` to its end; returns its exit status and standard output.
int RunToEnd(const std::vector<String>& args, String& out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    for (const String& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ExceptionLogEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/exloge2eXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program writing to `file`; returns the line it threw on.
  int RunProgram(const String& file, const char* form) {
    String out;
    EXPECT_EQ(RunToEnd({VOZEZ_EXCEPTIONLOG_PROGRAM, file, form}, out), 0) << out;
    int line = 0;
    EXPECT_EQ(std::sscanf(out.c_str(), "line %d", &line), 1) << out;
    return line;
  }
  String Expected(int line) const {
    return "\r\nUnit: ExceptionLogProgram\r\nProcedure: TOrdersForm::btnSaveClick(vozez::TObject*)\r\nLine No: " +
           std::to_string(line);
  }
  String dir_;
};

TEST_F(ExceptionLogEndToEnd, TheProgramIsPositionIndependentWithAMap) {
  std::ifstream in(VOZEZ_EXCEPTIONLOG_PROGRAM, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  EXPECT_EQ(header.e_type, ET_DYN);
  EXPECT_TRUE(FileExists(ChangeFileExt(VOZEZ_EXCEPTIONLOG_PROGRAM, ".map")));
}

TEST_F(ExceptionLogEndToEnd, TextRecordNamesUnitProcedureAndLine) {
  const String file = dir_ + "/errors.log";
  const int line = RunProgram(file, "text");
  const String log = ReadAll(file);
  // One record: it starts with the date's line break and ends with the
  // closing separator and a line break.
  EXPECT_EQ(log.rfind("\r\n", 0), 0u);
  EXPECT_EQ(log.substr(log.size() - 10), "======\r\n\r\n");
  EXPECT_NE(log.find("Message: Exception EConvertError"), String::npos) << log;
  EXPECT_NE(log.find(Expected(line) + " \r\n======\r\nEXE file name: "), String::npos) << log;
  EXPECT_NE(log.find("Active Form: frmOrders, Orders\r\nActive Control: btnSave "), String::npos) << log;
}

TEST_F(ExceptionLogEndToEnd, XMLRecordParsesAndNamesUnitProcedureAndLine) {
  const String file = dir_ + "/errors.xml";
  const int line = RunProgram(file, "xml");
  // A real XML parser reads the file; the LINE element of the only ERROR
  // record is printed with its line breaks made visible.
  const String script = dir_ + "/read.py";
  std::ofstream(script) << "import sys, xml.etree.ElementTree as ET\n"
                           "root = ET.parse(sys.argv[1]).getroot()\n"
                           "errors = root.findall('ERROR')\n"
                           "assert root.tag == 'DATA' and len(errors) == 1, (root.tag, len(errors))\n"
                           "print(repr(errors[0].find('LINE').text))\n"
                           "print(errors[0].find('CONTROL').text.replace('\\n', '|'))\n";
  String out;
  ASSERT_EQ(RunToEnd({"/usr/bin/python3", script, file}, out), 0) << ReadAll(file);
  // The parser normalises CR LF to LF.
  String expected = Expected(line);
  for (std::size_t p; (p = expected.find('\r')) != String::npos;) expected.erase(p, 1);
  String repr;
  for (char c : expected) repr += c == '\n' ? String("\\n") : String(1, c);
  EXPECT_EQ(out, "'" + repr + "'\nActive Form: frmOrders, Orders|Active Control: btnSave\n");
}

}  // namespace
}  // namespace vozez

#endif
