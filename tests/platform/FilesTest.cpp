/*
 * Tests the platform file layer: FileOpen with access, share and creation modes, plus read, write,
 * seek, size and truncate, with errors returned as errno-style codes. The FilesTest fixture gives
 * each test a fresh temporary directory holding data.bin with the text "original". One table of
 * share-mode pairs is run twice, with the second open made in a forked child and then in the same
 * process. Other tests replace entries of sys::table() to inject EINTR, short writes, EACCES and
 * write failures, then assign sys::defaults() back before checking the file.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/Syscall.h"

namespace vozez::platform {
namespace {

namespace fs = std::filesystem;

// Groups the three open parameters; creation defaults to OpenExisting, so table entries name
// kCreate only when they need it.
struct OpenMode {
  FileAccess access;
  FileShare share;
  FileCreation creation = FileCreation::OpenExisting;
};

const char* Name(FileAccess a) {
  return a == FileAccess::Read ? "read" : a == FileAccess::Write ? "write" : "read-write";
}
const char* Name(FileShare s) {
  switch (s) {
    case FileShare::Compat: return "compat";
    case FileShare::Exclusive: return "exclusive";
    case FileShare::DenyWrite: return "deny-write";
    case FileShare::DenyRead: return "deny-read";
    case FileShare::DenyNone: return "deny-none";
  }
  return "?";
}
// Builds the trace label; for example {ReadWrite, DenyNone, kCreate} gives
// "read-write/deny-none/create".
std::string Describe(const OpenMode& m) {
  return std::string(Name(m.access)) + "/" + Name(m.share) +
         (m.creation == FileCreation::CreateAlways ? "/create" : "");
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the writable buffer of tmpl holds the real
    // directory name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vozez-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "data.bin").string();
    // Every test starts with the 8-byte file "original".
    WriteFile(path_, "original");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void WriteFile(const std::string& path, const std::string& text) {
    FileHandle h;
    // Exclusive with CreateAlways replaces any existing content; the helper is also used between
    // cases to reset the file.
    ASSERT_EQ(FileOpen(path, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways, 0666, h), 0);
    std::size_t done = 0;
    ASSERT_EQ(FileWrite(h, text.data(), text.size(), done), 0);
    FileClose(h);
  }
  std::string ReadAll() {
    FileHandle h;
    EXPECT_EQ(FileOpen(path_, FileAccess::Read, FileShare::DenyNone, FileCreation::OpenExisting, 0, h), 0);
    // Reads with a single FileRead of up to 64 bytes and trims to the count read, so longer
    // content would be cut.
    std::string s(64, '\0');
    std::size_t done = 0;
    EXPECT_EQ(FileRead(h, s.data(), s.size(), done), 0);
    FileClose(h);
    s.resize(done);
    return s;
  }
  int Open(const OpenMode& m, FileHandle& h) { return FileOpen(path_, m.access, m.share, m.creation, 0666, h); }

  // The error code of a second open made by a child process while this
  // process holds the file open with `held`.
  int OpenInChild(const OpenMode& m) {
    // The child exits with the open's error code as its status, leaving process exit to release
    // the handle; _exit skips the test framework's teardown in the child. Exit status carries only
    // the low 8 bits, and -1 means the child did not exit normally.
    pid_t pid = fork();
    if (pid == 0) {
      FileHandle h;
      int e = Open(m, h);
      _exit(e);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string path_;
};

using A = FileAccess;
using S = FileShare;
constexpr auto kCreate = FileCreation::CreateAlways;

// admitted says whether the second open should succeed while the first is still held.
struct ShareCase {
  OpenMode first, second;
  bool admitted;
};

// Each open states its access and what it lets others do; a second open is
// admitted when each allows the other's access.
const ShareCase kShareCases[] = {
    // the log writer against another log writer and against readers
    {{A::ReadWrite, S::DenyWrite}, {A::ReadWrite, S::DenyWrite}, false},
    {{A::ReadWrite, S::DenyWrite}, {A::Write, S::DenyNone}, false},
    {{A::ReadWrite, S::DenyWrite}, {A::Read, S::DenyNone}, true},
    {{A::ReadWrite, S::DenyWrite}, {A::Read, S::DenyWrite}, false},
    {{A::ReadWrite, S::DenyWrite}, {A::ReadWrite, S::DenyNone, kCreate}, false},
    // readers that deny writing coexist, and keep writers out
    {{A::Read, S::DenyWrite}, {A::Read, S::DenyWrite}, true},
    {{A::Read, S::DenyWrite}, {A::Read, S::DenyNone}, true},
    {{A::Read, S::DenyWrite}, {A::Write, S::DenyNone}, false},
    {{A::Read, S::DenyNone}, {A::ReadWrite, S::DenyWrite}, true},
    {{A::Write, S::DenyNone}, {A::Read, S::DenyWrite}, false},
    // deny read
    {{A::Write, S::DenyRead}, {A::Write, S::DenyNone}, true},
    {{A::Write, S::DenyRead}, {A::Read, S::DenyNone}, false},
    {{A::Read, S::DenyNone}, {A::Write, S::DenyRead}, false},
    // exclusive and compat keep everyone out and get in only alone
    {{A::Read, S::Exclusive}, {A::Read, S::DenyNone}, false},
    {{A::Read, S::DenyNone}, {A::Read, S::Exclusive}, false},
    {{A::Read, S::Compat}, {A::Read, S::DenyNone}, false},
    {{A::Read, S::DenyNone}, {A::Write, S::Compat}, false},
    // deny none lets everyone in who allows it back
    {{A::ReadWrite, S::DenyNone}, {A::ReadWrite, S::DenyNone}, true},
    {{A::ReadWrite, S::DenyNone}, {A::ReadWrite, S::DenyNone, kCreate}, true},
};

TEST_F(FilesTest, ShareModesAcrossProcesses) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(Describe(c.first) + " then " + Describe(c.second));
    FileHandle first;
    ASSERT_EQ(Open(c.first, first), 0);
    // The refusal is checked with IsSharingViolation rather than one exact code because it comes
    // back through the child's exit status.
    int e = OpenInChild(c.second);
    if (c.admitted)
      EXPECT_EQ(e, 0);
    else
      EXPECT_TRUE(IsSharingViolation(e)) << "error " << e;
    FileClose(first);
    // Once the first is gone, the second gets in.
    EXPECT_EQ(OpenInChild(c.second), 0);
    // Some second opens use kCreate and empty the file, so the content is reset for the next case.
    WriteFile(path_, "original");
  }
}

TEST_F(FilesTest, ShareModesBetweenOpensOfOneProcess) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(Describe(c.first) + " then " + Describe(c.second));
    FileHandle first, second = kInvalidFileHandle;
    ASSERT_EQ(Open(c.first, first), 0);
    int e = Open(c.second, second);
    if (c.admitted) {
      EXPECT_EQ(e, 0);
      FileClose(second);
    } else {
      // Within one process the exact code from SharingViolationError() is expected, and the handle
      // must stay invalid.
      EXPECT_EQ(e, SharingViolationError());
      EXPECT_EQ(second, kInvalidFileHandle);
    }
    FileClose(first);
    // A refused open left no claim behind.
    ASSERT_EQ(Open(c.second, second), 0);
    FileClose(second);
    WriteFile(path_, "original");
  }
}

TEST_F(FilesTest, RefusedCreateLeavesTheHoldersDataAlone) {
  FileHandle holder;
  ASSERT_EQ(Open({A::ReadWrite, S::DenyWrite}, holder), 0);
  FileHandle h;
  // The create is refused while the holder denies writing, and ReadAll then shows it did not
  // truncate the file; after the holder closes, the same create succeeds and empties it.
  EXPECT_TRUE(IsSharingViolation(Open({A::ReadWrite, S::DenyNone, kCreate}, h)));
  EXPECT_EQ(ReadAll(), "original");
  FileClose(holder);
  ASSERT_EQ(Open({A::ReadWrite, S::DenyNone, kCreate}, h), 0);
  FileClose(h);
  EXPECT_EQ(ReadAll(), "");
}

TEST_F(FilesTest, OpenErrors) {
  fs::create_directory(dir_ / "sub");
  struct Case {
    std::string path;
    OpenMode mode;
    int error;
  } cases[] = {
      {(dir_ / "missing" / "x.log").string(), {A::ReadWrite, S::DenyWrite, kCreate}, ENOENT},
      {(dir_ / "missing.log").string(), {A::Read, S::DenyNone}, ENOENT},
      {(dir_ / "sub").string(), {A::Read, S::DenyNone}, EISDIR},
      {(dir_ / "sub").string(), {A::ReadWrite, S::DenyWrite, kCreate}, EISDIR},
      {"", {A::ReadWrite, S::DenyWrite, kCreate}, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + Describe(c.mode));
    FileHandle h;
    // Each failing open returns the expected errno code and leaves the handle invalid.
    EXPECT_EQ(FileOpen(c.path, c.mode.access, c.mode.share, c.mode.creation, 0666, h), c.error);
    EXPECT_EQ(h, kInvalidFileHandle);
  }
  // The failed OpenExisting did not create the file.
  EXPECT_FALSE(fs::exists(dir_ / "missing.log"));
}

TEST_F(FilesTest, InterruptedCallsAreRetriedAndShortWritesContinued) {
  // The counters are static because the replacement lambdas must be captureless to convert to the
  // function pointers in the table.
  static int interrupts;
  static int calls;
  interrupts = 2;
  calls = 0;
  sys::ScopedOverride restore;
  sys::table().open = [](const char* p, int f, mode_t m) {
    // The first two opens fail with EINTR, so FileOpen only succeeds if it retries.
    if (interrupts > 0) return --interrupts, errno = EINTR, -1;
    return sys::defaults().open(p, f, m);
  };
  // Writes at most 3 bytes per call, interrupted every other call.
  sys::table().write = [](int fd, const void* b, size_t n) -> ssize_t {
    // calls is shared with the fcntl override below, so the even-numbered calls across both fail,
    // whichever of the two makes them.
    if (++calls % 2 == 0) return errno = EINTR, -1;
    return sys::defaults().write(fd, b, n < 3 ? n : 3);
  };
  // Every other lock call is interrupted.
  sys::table().fcntl = [](int fd, int cmd, void* arg) {
    if (++calls % 2 == 0) return errno = EINTR, -1;
    return sys::defaults().fcntl(fd, cmd, arg);
  };
  FileHandle h, other;
  ASSERT_EQ(Open({A::ReadWrite, S::DenyWrite, kCreate}, h), 0);
  // The first open's share claim holds despite the interrupted lock calls, so a conflicting writer
  // is refused.
  EXPECT_TRUE(IsSharingViolation(Open({A::Write, S::DenyNone}, other)));
  const std::string text = "interrupted but whole";
  std::size_t done = 0;
  // The 21-byte text goes at most 3 bytes per successful call, so at least 7 writes succeed
  // between EINTR failures, and FileWrite must keep going until done reaches 21.
  EXPECT_EQ(FileWrite(h, text.data(), text.size(), done), 0);
  EXPECT_EQ(done, text.size());
  FileClose(h);
  // Defaults are restored before ReadAll so the check reads through unmodified calls.
  sys::table() = sys::defaults();
  EXPECT_EQ(ReadAll(), text);
}

// The holder reads and denies writing; the open override then refuses every open that is not
// O_WRONLY.
TEST_F(FilesTest, WriteOnlyOpenOfAnUnreadableFileIsStillChecked) {
  FileHandle holder;
  ASSERT_EQ(Open({A::Read, S::DenyWrite}, holder), 0);
  sys::ScopedOverride restore;
  // The file may be written but not read.
  sys::table().open = [](const char* p, int f, mode_t m) {
    if ((f & O_ACCMODE) != O_WRONLY) return errno = EACCES, -1;
    return sys::defaults().open(p, f, m);
  };
  FileHandle h;
  // The write-only open is still refused as a sharing violation, so the share check does not rely
  // on opening the file for reading.
  EXPECT_TRUE(IsSharingViolation(Open({A::Write, S::DenyNone}, h)));
  FileClose(holder);
  ASSERT_EQ(Open({A::Write, S::DenyNone}, h), 0);
  std::size_t done = 0;
  EXPECT_EQ(FileWrite(h, "new", 3, done), 0);
  FileClose(h);
  sys::table() = sys::defaults();
  // Without truncation, "new" overwrites the first 3 bytes of "original", leaving "newginal".
  EXPECT_EQ(ReadAll(), "newginal");
}

TEST_F(FilesTest, WriteErrorsReportCodeAndProgress) {
  struct Case {
    ssize_t (*write)(int, const void*, size_t);
    int error;
  } cases[] = {
      // full after 4 bytes
      {[](int fd, const void* b, size_t n) -> ssize_t {
         struct stat st;
         fstat(fd, &st);
         // Lets through the first 4 bytes, then reports ENOSPC; the second case returns 0, which
         // FileWrite must turn into ENOSPC, and the third fails at once with EIO.
         if (st.st_size >= 4) return errno = ENOSPC, -1;
         return sys::defaults().write(fd, b, n < 4 ? n : 4);
       },
       ENOSPC},
      // a device that accepts nothing
      {[](int, const void*, size_t) -> ssize_t { return 0; }, ENOSPC},
      {[](int, const void*, size_t) -> ssize_t { return errno = EIO, -1; }, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    sys::ScopedOverride restore;
    FileHandle h;
    ASSERT_EQ(Open({A::ReadWrite, S::Exclusive, kCreate}, h), 0);
    sys::table().write = c.write;
    // Starts at 99 so the check shows FileWrite sets the progress even on failure.
    std::size_t done = 99;
    EXPECT_EQ(FileWrite(h, "0123456789", 10, done), c.error);
    std::int64_t size = -1;
    EXPECT_EQ(FileGetSize(h, size), 0);
    // The progress must match the bytes actually in the file: 4 for the first case and 0 for the
    // other two.
    EXPECT_EQ(static_cast<std::int64_t>(done), size);
    FileClose(h);
  }
}

TEST_F(FilesTest, SeekSizeAndTruncate) {
  FileHandle h;
  ASSERT_EQ(Open({A::ReadWrite, S::Exclusive}, h), 0);
  std::int64_t pos = -1, size = -1;
  // 3 back from the end of the 8-byte "original" is position 5, so the read returns "nal".
  EXPECT_EQ(FileSeek(h, -3, FileSeekOrigin::End, pos), 0);
  EXPECT_EQ(pos, 5);
  char buf[8] = {};
  std::size_t done = 0;
  EXPECT_EQ(FileRead(h, buf, sizeof buf, done), 0);
  EXPECT_EQ(std::string(buf, done), "nal");
  // Cutting to 4 bytes leaves "orig".
  EXPECT_EQ(FileSetSize(h, 4), 0);
  EXPECT_EQ(FileGetSize(h, size), 0);
  EXPECT_EQ(size, 4);
  // A negative position from the beginning is refused with EINVAL.
  EXPECT_EQ(FileSeek(h, -1, FileSeekOrigin::Begin, pos), EINVAL);
  FileClose(h);
  EXPECT_EQ(ReadAll(), "orig");
}

}  // namespace
}  // namespace vozez::platform
