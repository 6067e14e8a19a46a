/*
 * Tests the file, memory and string streams against a fresh temporary directory that each fixture
 * test gets in SetUp and loses in TearDown. Failures must surface as typed exceptions whose
 * message names the file and gives the system's reason. Two system calls are replaced through the
 * platform syscall table to fake refusals and a full disk. Sharing modes are checked across a
 * forked process, and memory streams are checked for growth, gap filling, copying and a file round
 * trip.
 */
#include "host/Streams.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/linux/Syscall.h"

namespace vozez {
namespace {

namespace fs = std::filesystem;

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vozez-streams-XXXXXX").string();
    // mkdtemp replaces the Xs in the buffer itself, so tmpl holds the created path afterwards; a
    // failed assert here stops the test before it runs.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const char* name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

// The message that the stream errors carry, built from the OS's own text; a
// share conflict also says in words that the file is in use.
std::string Expected(const char* verb, const std::string& path, int error) {
  const std::string reason = error == EBUSY ? "The process cannot access the file because it is being used by "
                                              "another process (" + std::string(std::strerror(error)) + ")"
                                            : std::strerror(error);
  return std::string("Cannot ") + verb + " file \"" + path + "\". " + reason;
}

TEST_F(StreamsTest, OpenAndCreateErrorsNameTheFileAndTheReason) {
  fs::create_directory(dir_ / "sub");
  const std::string missingDir = PathOf("nodir/app.log");
  const std::string asDir = PathOf("sub");
  const std::string missing = PathOf("missing.log");
  const std::string locked = PathOf("locked.log");
  { TFileStream(locked, fmCreate); }
  // Holder stays open for the whole loop and denies writing, which makes both later opens of
  // locked fail with EBUSY.
  TFileStream holder(locked, fmOpenReadWrite | fmShareDenyWrite);

  struct Case {
    std::string path;
    std::uint16_t mode;
    bool create;
    int error;
  } cases[] = {
      {missingDir, fmCreate | fmShareDenyWrite, true, ENOENT},
      {asDir, fmCreate, true, EISDIR},
      {asDir, fmOpenReadWrite | fmShareDenyWrite, false, EISDIR},
      {missing, fmOpenRead, false, ENOENT},
      {"", fmCreate, true, ENOENT},
      {locked, fmOpenReadWrite | fmShareDenyWrite, false, EBUSY},
      {locked, fmCreate | fmShareDenyNone, true, EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      // The constructor must throw; reaching the next line means the open succeeded, and an
      // exception of any other type leaves the loop and fails the test.
      TFileStream s(c.path, c.mode);
      ADD_FAILURE() << "opened";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_EQ(e.Message(), Expected("create", c.path, c.error));
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_EQ(e.Message(), Expected("open", c.path, c.error));
    }
  }
}

// Running as root, file permissions never refuse; the refusal is injected
// where the system would give it.
TEST_F(StreamsTest, PermissionDeniedIsReported) {
  const std::string path = PathOf("secret.log");
  { TFileStream(path, fmCreate); }
  std::optional<platform::sys::ScopedOverride> restore;
  if (geteuid() == 0) {
    // The override is put in place before the table entry is replaced; the optional stays empty
    // when not running as root.
    restore.emplace();
    // The comma expression sets errno first and then yields -1, as a failing open would.
    platform::sys::table().open = [](const char*, int, mode_t) { return errno = EACCES, -1; };
  } else {
    fs::permissions(path, fs::perms::none);
  }
  // The inner handler checks the message and rethrows, so EXPECT_THROW still sees the exception's
  // type.
  EXPECT_THROW(
      try { TFileStream s(path, fmOpenRead | fmShareDenyNone); } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), Expected("open", path, EACCES));
        throw;
      },
      EFOpenError);
  EXPECT_THROW(TFileStream(path, fmCreate), EFCreateError);
}

TEST_F(StreamsTest, HolderThatDeniesWritingKeepsOtherProcessesOut) {
  const std::string path = PathOf("app.log");
  TFileStream holder(path, fmCreate | fmShareDenyWrite);
  holder.WriteBuffer("held", 4);
  pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      TFileStream other(path, fmOpenReadWrite | fmShareDenyWrite);
      code = 1;
    } catch (const EFOpenError& e) {
      // Exit code 0 means the open was refused with the busy reason, 1 means it was allowed, and 2
      // means another reason was given.
      code = std::string(e.Message()).find(std::strerror(EBUSY)) != std::string::npos ? 0 : 2;
    }
    try {  // a reader that lets others write gets in
      TFileStream reader(path, fmOpenRead | fmShareDenyNone);
      char buf[4];
      // Reading the four bytes shows that the holder's write reached the file.
      reader.ReadBuffer(buf, 4);
      if (std::memcmp(buf, "held", 4) != 0) code = 3;
    } catch (...) {
      code = 4;
    }
    // _exit ends the child at once, so it never returns into the test to run TearDown, which would
    // remove the shared directory.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StreamsTest, FullDiskRaisesWriteErrorWithTheReason) {
  const std::string path = PathOf("full.log");
  TFileStream s(path, fmCreate);
  // Installed only after the stream is open, so opening uses the real call and only writing fails.
  platform::sys::ScopedOverride restore;
  platform::sys::table().write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
  try {
    s.WriteBuffer("abc", 3);
    ADD_FAILURE() << "written";
  } catch (const EWriteError& e) {
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(std::strerror(ENOSPC)), std::string::npos) << e.Message();
  }
  // Write reports the failure as zero bytes written, where WriteBuffer throws.
  EXPECT_EQ(s.Write("abc", 3), 0);
}

TEST_F(StreamsTest, FileStreamReadsWritesSeeksAndResizes) {
  const std::string path = PathOf("data.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("hello world", 11);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Position(), 11);
    s.SetPosition(6);
    char buf[5];
    s.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The position is 11, equal to the size, so even one byte is past the end.
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
    // From the end: 11 - 5 = 6.
    EXPECT_EQ(s.Seek(-5, soEnd), 6);
    s.SetSize(5);
    // The position was 6, so truncating to 5 pulls it back to the new end.
    EXPECT_EQ(s.Position(), 5);
    EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
  }
  EXPECT_EQ(Slurp(path), "hello");
  {
    TFileStream s(path, fmOpenReadWrite | fmShareDenyWrite);
    EXPECT_EQ(s.FileName(), path);
    s.Seek(0, soEnd);
    s.WriteBuffer("!", 1);
  }
  EXPECT_EQ(Slurp(path), "hello!");
  { TFileStream s(path, fmCreate | fmShareExclusive); }
  EXPECT_EQ(Slurp(path), "");
}

TEST(MemoryStreams, GrowFillGapsAndCopy) {
  TMemoryStream m;
  m.SetPosition(3);
  m.WriteBuffer("xy", 2);
  ASSERT_EQ(m.Size(), 5);
  // Writing at 3 in an empty stream zero-fills bytes 0 to 2.
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 5), std::string("\0\0\0xy", 5));
  // The size is 5, so -6 from the end gives -1, before the start.
  EXPECT_THROW(m.Seek(-6, soEnd), EStreamError);

  TStringStream s("abcdef");
  s.SetPosition(2);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(s, 3), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(part.Memory()), 3), "cde");
  // Source s is now at 5 of 6, so only one byte is left for the five asked.
  EXPECT_THROW(part.CopyFrom(s, 5), EReadError);

  TStringStream whole;
  EXPECT_EQ(whole.CopyFrom(s, 0), 6);  // 0: all of the source from its start
  EXPECT_EQ(whole.DataString(), "abcdef");
  whole.SetPosition(4);
  whole.WriteString("XYZ");
  // Writing at 4 overwrites "ef" and grows the stream from 6 to 7 bytes.
  EXPECT_EQ(whole.DataString(), "abcdXYZ");
  whole.SetPosition(1);
  EXPECT_EQ(whole.ReadString(2), "bc");
  whole.SetSize(2);
  // After reading "bc" the position was 3; shrinking to 2 pulls it back.
  EXPECT_EQ(whole.Position(), 2);
  // Reading at the end yields an empty string rather than throwing.
  EXPECT_EQ(whole.ReadString(10), "");

  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST_F(StreamsTest, MemoryStreamFileRoundTrip) {
  const std::string path = PathOf("mem.bin");
  TMemoryStream m;
  std::string bytes(200000, '\0');
  // i * 7 wraps modulo 256, so the bytes vary and a misplaced chunk would fail the compare.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  m.SaveToFile(path);
  TMemoryStream back;
  back.LoadFromFile(path);
  ASSERT_EQ(back.Size(), m.Size());
  EXPECT_EQ(std::memcmp(back.Memory(), bytes.data(), bytes.size()), 0);
  EXPECT_THROW(back.LoadFromFile(PathOf("none.bin")), EFOpenError);
}

}  // namespace
}  // namespace vozez
