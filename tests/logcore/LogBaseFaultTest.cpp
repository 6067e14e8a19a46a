// Failures of the write path: each raises the file-stream error, releases
// the log write lock and leaves an existing file as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "LogTestUtil.h"
#include "host/Streams.h"
#include "logcore/LogBase.h"
#include "logcore/LogRecord.h"
#include "platform/Files.h"
#include "platform/linux/Syscall.h"

namespace vozez {
namespace {

using testutil::Slurp;
using testutil::Spit;
namespace fs = testutil::fs;
namespace sys = platform::sys;

// A complete XML log of one record. The cases that start from it check that a failed write leaves
// these bytes unchanged. The held-file test appends to it in place of its last 7 bytes, the
// closing "</DATA>".
const std::string kXmlFile =
    std::string(logrecord::kXmlPrologue) + "  <A>1\r\n  </A>\r\n</DATA>";

// Fault injection through the system-call seam; captureless, so the state
// lives here.
int injectedError = 0;
// Counts the calls made to FailSecondWrite's replacement write. It is reset at each injection, so
// every case counts from one.
int writeCalls = 0;

// Makes every open through the seam fail with the given errno. The lambda takes no captures, so it
// reads the error from injectedError.
void FailOpens(int error) {
  injectedError = error;
  sys::table().open = [](const char*, int, mode_t) {
    errno = injectedError;
    return -1;
  };
}

// The first write moves half of its bytes, the second fails with ENOSPC,
// later ones (putting the file back) go through: space freed by cutting the
// file is there again.
void FailSecondWrite() {
  writeCalls = 0;
  sys::table().write = [](int fd, const void* buf, size_t n) -> ssize_t {
    ++writeCalls;
    // Moves only half of the bytes and reports that count, so part of the record is already in the
    // file when the next call fails.
    if (writeCalls == 1) return sys::defaults().write(fd, buf, n / 2);
    if (writeCalls == 2) {
      errno = ENOSPC;
      return -1;
    }
    return sys::defaults().write(fd, buf, n);
  };
}

// Fails every write with ENOSPC, so not a byte of the record reaches the file.
void FailFirstWrite() {
  sys::table().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
}

class LogFaultTest : public testutil::TempDirTest {};

// Each case may write a starting file, may inject a fault, and then writes one record that must
// raise. The checks are: the exception class; the errno text in the message, plus the quoted file
// name for open and create errors; that the lock is free; and that the file is unchanged or
// absent.
TEST_F(LogFaultTest, EachFailureRaisesReleasesTheLockAndKeepsTheFile) {
  fs::create_directory(PathOf("adir"));
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> initial;
    TQZLogFormatting format;
    std::function<void()> inject;  // inside a ScopedOverride
    TClass raised;
    int reason;
  };
  // Some cases fail with no injection at all. A missing directory and the empty name fail at
  // create with ENOENT, a directory fails at open with EISDIR, and /dev/full fails its writes with
  // ENOSPC.
  const Case cases[] = {
      {"missing directory", PathOf("nodir/app.log"), {}, qzlfText, nullptr, &EFCreateError::StaticClass(), ENOENT},
      {"empty name", "", {}, qzlfXML, nullptr, &EFCreateError::StaticClass(), ENOENT},
      {"directory of that name", PathOf("adir"), {}, qzlfXML, nullptr, &EFOpenError::StaticClass(), EISDIR},
      {"no permission to create", PathOf("new.log"), {}, qzlfXML, [] { FailOpens(EACCES); },
       &EFCreateError::StaticClass(), EACCES},
      {"no permission to open", PathOf("old.xml"), kXmlFile, qzlfXML, [] { FailOpens(EACCES); },
       &EFOpenError::StaticClass(), EACCES},
      {"disk full at once, xml", PathOf("full.xml"), kXmlFile, qzlfXML, FailFirstWrite,
       &EWriteError::StaticClass(), ENOSPC},
      {"disk full at once, text", PathOf("full.log"), "abc", qzlfText, FailFirstWrite,
       &EWriteError::StaticClass(), ENOSPC},
      {"disk full mid-record, xml", PathOf("half.xml"), kXmlFile, qzlfXML, FailSecondWrite,
       &EWriteError::StaticClass(), ENOSPC},
      {"disk full mid-record, text", PathOf("half.log"), "abc", qzlfText, FailSecondWrite,
       &EWriteError::StaticClass(), ENOSPC},
      {"disk full on a new file", PathOf("newfull.xml"), {}, qzlfXML, FailSecondWrite,
       &EWriteError::StaticClass(), ENOSPC},
      {"the full device", "/dev/full", {}, qzlfText, nullptr, &EWriteError::StaticClass(), ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.initial) Spit(c.file, *c.initial);
    TQZLogBase log(nullptr);
    log.SetFormatting(c.format);
    log.SetLogFile(c.file);
    try {
      // The override lives only inside the try block, so the faults injected next are in force for
      // this case's write alone.
      sys::ScopedOverride restore;
      if (c.inject) c.inject();
      log.WriteAsString("REC", "a value long enough to be split in two writes");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassType(), c.raised) << e.ClassName() << ": " << e.Message();
      EXPECT_NE(e.Message().find(std::strerror(c.reason)), String::npos) << e.Message();
      // Write errors are not checked for the file name, since only open and create messages are
      // expected to carry it.
      if (c.raised != &EWriteError::StaticClass()) {
        EXPECT_NE(e.Message().find("\"" + c.file + "\""), String::npos) << e.Message();
      }
    }
    // The lock is tried from another thread, so a lock this thread still held after the exception
    // would show here.
    EXPECT_TRUE(testutil::LockIsFreeForAnotherThread());
    if (c.initial) {
      EXPECT_EQ(Slurp(c.file), *c.initial);
    } else if (!c.file.empty() && c.file != "/dev/full") {
      EXPECT_TRUE(!fs::exists(c.file) || fs::is_directory(c.file)) << "no file is left behind";
    }
  }
}

// A child process opens the file for reading and writing with write sharing denied. It holds it
// until a byte arrives on the done pipe. The ready pipe keeps the parent from writing before the
// file is held.
TEST_F(LogFaultTest, AnotherProcessHoldingTheFileMakesTheCallRaiseAtOnce) {
  const std::string path = PathOf("held.xml");
  Spit(path, kXmlFile);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 0;
    try {
      TFileStream holder(path, fmOpenReadWrite | fmShareDenyWrite);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) rc = 2;
      if (::read(done[0], &c, 1) != 1) rc = 3;
    } catch (...) {
      rc = 1;
    }
    ::_exit(rc);
  }
  char c;
  // Blocks until the child reports that its stream is open.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  TQZLogBase log(nullptr);
  log.SetFormatting(qzlfXML);
  log.SetLogFile(path);
  try {
    log.WriteAsString("REC", "value");
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("\"" + path + "\""), String::npos) << e.Message();
    // Besides the quoted path, the message must carry the platform's text for a sharing violation.
    EXPECT_NE(e.Message().find(platform::ErrorText(platform::SharingViolationError())), String::npos)
        << e.Message();
  }
  EXPECT_TRUE(testutil::LockIsFreeForAnotherThread());
  // Releases the child, which leaves its try block and so closes its stream, then exits 0.
  EXPECT_EQ(::write(done[1], "d", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Slurp(path), kXmlFile);
  // Once the other process let go, the next call writes.
  log.WriteAsString("REC", "value");
  // The new record takes the place of the closing "</DATA>" (the last 7 bytes), and a new closing
  // tag follows it.
  EXPECT_EQ(Slurp(path), kXmlFile.substr(0, kXmlFile.size() - 7) + "  <REC>value\r\n  </REC>\r\n</DATA>");
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace vozez
