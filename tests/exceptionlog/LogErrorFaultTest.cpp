// Hardware faults under an active exception log: raised as exceptions in a
// program built for it (the program goes on), fatal with a complete record
// in a program built without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/SysUtils.h"
#include "../SanitizerSkips.h"

#if defined(VOZEZ_FAULT_PROGRAM) && defined(VOZEZ_FAULT_PROGRAM_PLAIN)

namespace vozez {
namespace {

// Result of one run of the helper program: its wait status, everything it wrote to stdout, and the
// log file's contents read after it ended.
struct FaultRun {
  int status = 0;
  String out;
  String log;
};

// One fault the helper program can cause, with the class and procedure expected in the record and
// the signal that ends the plain build.
struct FaultCase {
  const char* name;
  const char* className;
  const char* procedure;
  int signal;
  bool lineIsPrinted;  // the fault is on the line the program prints
};

// The recursion case skips the Line No check, but ExpectRecordOf still requires the program to
// print a "line N" first.
const FaultCase kFaults[] = {
    {"null-write", "EAccessViolation", "(anonymous namespace)::NullWrite()", SIGSEGV, true},
    {"unmapped-read", "EAccessViolation", "(anonymous namespace)::UnmappedRead()", SIGSEGV, true},
    {"int-divide", "EDivByZero", "(anonymous namespace)::IntDivide()", SIGFPE, true},
    {"float-divide", "EZeroDivide", "(anonymous namespace)::FloatDivide()", SIGFPE, true},
    {"illegal", "EPrivilege", "(anonymous namespace)::Illegal()", SIGILL, true},
    {"recursion", "EStackOverflow", "(anonymous namespace)::Recurse(int)", SIGSEGV, false},
};

class FaultExceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/faultsXXXXXX";
    // mkdtemp fills in the XXXXXX in place; each test gets its own folder, removed with every log
    // in it by TearDown.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs `program` for `fault` in `mode` to its end.
  FaultRun RunFault(const char* program, const char* fault, const char* mode = "") {
    FaultRun r;
    // Example: fault "int-divide" with mode "save-faults" logs to
    // "<dir>/int-divide.save-faults.log"; with no mode, to "<dir>/int-divide.log".
    const String log = dir_ + "/" + fault + (*mode ? String(".") + mode : String()) + ".log";
    int pipefd[2];
    // If no pipe can be made, the default FaultRun is returned without running the program.
    if (pipe(pipefd) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
      // Child side: stdout goes into the pipe, then both original pipe ends are closed so the only
      // writer left is the child's stdout.
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
      // In a sanitizer build the sanitizer's own fault handlers would be the
      // handlers of before that a fatal fault chains to; the program is to
      // have none.
      const char* asan = getenv("ASAN_OPTIONS");
      const String options = String(asan ? asan : "") + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
      // The program gets the fault name, the log path and the mode, an empty string when none was
      // given.
      execl(program, program, fault, log.c_str(), mode, static_cast<char*>(nullptr));
      // Reached only if execl fails; 127 then shows up as the exit status.
      _exit(127);
    }
    // The parent must close its write end, otherwise read below would never see end-of-file.
    close(pipefd[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    waitpid(pid, &r.status, 0);
    // The log is read only after the child has ended; a missing file gives an empty log.
    std::ifstream in(log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    r.log = s.str();
    return r;
  }

  // The record names the fault's class, procedure and (where the program
  // printed it) line.
  static void ExpectRecordOf(const FaultCase& f, const FaultRun& r) {
    // The class item ends with a space before its CRLF, as the text form ends every item.
    EXPECT_NE(r.log.find(String("Classname: ") + f.className + " \r\n"), String::npos) << r.log;
    EXPECT_NE(r.log.find(String("Unit: ") + "FaultProgram"), String::npos) << r.log;
    EXPECT_NE(r.log.find(String("Procedure: ") + f.procedure + "\r\n"), String::npos) << r.log;
    int line = 0;
    // The program must print "line N" at the start of its output in every case, even when the line
    // is not compared.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "line %d", &line), 1) << r.out;
    if (f.lineIsPrinted) {
      EXPECT_NE(r.log.find("Line No: " + std::to_string(line) + " \r\n"), String::npos) << r.log;
    }
  }

  String dir_;
};

TEST_F(FaultExceptions, EachFaultBecomesItsClassAndTheProgramGoesOn) {
  VOZEZ_SKIP_UNDER_TSAN();
  for (const FaultCase& f : kFaults) {
    SCOPED_TRACE(f.name);
    const FaultRun r = RunFault(VOZEZ_FAULT_PROGRAM, f.name);
    // In the build with the option, the fault becomes an exception, the program handles it, prints
    // "continued" and exits with status 0.
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.out;
    EXPECT_NE(r.out.find("continued\n"), String::npos) << r.out;
    ExpectRecordOf(f, r);
  }
}

TEST_F(FaultExceptions, TheFilterForTheClassDecides) {
  VOZEZ_SKIP_UNDER_TSAN();
  for (const FaultCase& f : kFaults) {
    SCOPED_TRACE(f.name);
    const FaultRun r = RunFault(VOZEZ_FAULT_PROGRAM, f.name, "filtered");
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.out;
    EXPECT_NE(r.out.find("continued\n"), String::npos) << r.out;
    // In "filtered" mode the fault still becomes an exception and the program goes on, but its
    // class is filtered out and no record is written.
    EXPECT_EQ(r.log.find("Classname:"), String::npos) << r.log;
  }
}

TEST_F(FaultExceptions, AnInterruptIsRaisedByTheMessageLoopInEitherBuild) {
  // Runs in both builds and under TSan as well, since SIGINT is raised by the message loop and not
  // by the fault handling.
  for (const char* program : {VOZEZ_FAULT_PROGRAM, VOZEZ_FAULT_PROGRAM_PLAIN}) {
    SCOPED_TRACE(program);
    const FaultRun r = RunFault(program, "sigint");
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.out;
    EXPECT_NE(r.out.find("continued\n"), String::npos) << r.out;
    EXPECT_NE(r.log.find("Classname: EControlC \r\n"), String::npos) << r.log;
    EXPECT_NE(r.log.find("Control-C hit."), String::npos) << r.log;
    const FaultRun filtered = RunFault(program, "sigint", "filtered");
    ASSERT_TRUE(WIFEXITED(filtered.status) && WEXITSTATUS(filtered.status) == 0) << filtered.status;
    EXPECT_EQ(filtered.log.find("Classname:"), String::npos) << filtered.log;
  }
}

TEST_F(FaultExceptions, AFaultOnAWorkerThreadIsRaisedThere) {
  VOZEZ_SKIP_UNDER_TSAN();
  const FaultRun r = RunFault(VOZEZ_FAULT_PROGRAM, "null-write", "worker");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.out;
  ExpectRecordOf(kFaults[0], r);
  // The record of the worker's null write gives the address as sixteen zero hex digits.
  EXPECT_NE(r.log.find("Write of address 0000000000000000."), String::npos) << r.log;
}

TEST_F(FaultExceptions, AFaultInTheLogsOwnWriteIsShownAndTheProgramGoesOn) {
  VOZEZ_SKIP_UNDER_TSAN();
  const FaultRun r = RunFault(VOZEZ_FAULT_PROGRAM, "int-divide", "save-faults");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.out;
  EXPECT_NE(r.out.find("continued\n"), String::npos) << r.out;
  // In "save-faults" mode the save event itself faults; the second fault is shown and the program
  // still continues, but no record reaches the file.
  EXPECT_EQ(r.log.find("Classname:"), String::npos) << r.log;
}

TEST_F(FaultExceptions, WithoutTheBuildOptionTheRecordIsWrittenAndTheProcessDiesOfTheSignal) {
  VOZEZ_SKIP_UNDER_TSAN();
  for (const FaultCase& f : kFaults) {
    SCOPED_TRACE(f.name);
    const FaultRun r = RunFault(VOZEZ_FAULT_PROGRAM_PLAIN, f.name);
    // The plain build must die of the same signal the fault raised, after the record was written.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status << " " << r.out;
    EXPECT_EQ(WTERMSIG(r.status), f.signal);
    EXPECT_EQ(r.out.find("continued"), String::npos) << r.out;
    ExpectRecordOf(f, r);
    // Complete: the last section and the closing separator are there.
    const auto last = r.log.find("User Name: ");
    ASSERT_NE(last, String::npos) << r.log;
    EXPECT_NE(r.log.find("\r\n======", last), String::npos) << r.log;
  }
}

// Not skipped under TSan: the expected end is a plain death by signal.
TEST_F(FaultExceptions, AFaultWhileAFaultIsReportedEndsTheProcessAtOnce) {
  const FaultRun r = RunFault(VOZEZ_FAULT_PROGRAM_PLAIN, "int-divide", "save-faults");
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status << " " << r.out;
  // The second fault (an access violation in the save event) ends it.
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  // The process dies before any record reaches the file.
  EXPECT_EQ(r.log.find("Classname:"), String::npos) << r.log;
}

}  // namespace
}  // namespace vozez

#endif
