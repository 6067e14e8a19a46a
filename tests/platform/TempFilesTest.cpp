/*
 * Tests the temporary-file helpers: GetTempPath built from TMPDIR, GetTempFileName in its two
 * modes (a unique number of 0 creates a file by trying numbers, a given number only builds the
 * name), CreateFileExclusive and RemoveFile. Each test works in its own mkdtemp directory under
 * /tmp, and the fixture puts TMPDIR back because several tests set it. Errors a normal run cannot
 * reach, such as EACCES, ENOSPC or every candidate name taken, are injected by replacing
 * sys::table().open, and each failing case checks that the output name is left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "platform/TempFiles.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards; TMPDIR restored.
class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) savedTmpDir_ = old;
    // Kept apart from savedTmpDir_ so TearDown can tell "unset" from "set but empty" and restore
    // exactly.
    hadTmpDir_ = old != nullptr;
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/vozez-tempfiles-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (hadTmpDir_)
      ::setenv("TMPDIR", savedTmpDir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // Without an error_code argument, remove_all throws if removal fails.
    fs::remove_all(dir_);
  }
  std::string dir_;

 private:
  std::string savedTmpDir_;
  bool hadTmpDir_ = false;
};

TEST_F(TempFilesTest, TempPathFromTmpDirWithTrailingSlash) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string expected;
  };
  // An unset or an empty TMPDIR falls back to /tmp/; a slash is added only when it is not already
  // there.
  const Case cases[] = {
      {nullptr, "/tmp/"},
      {"", "/tmp/"},
      {"/var/tmp", "/var/tmp/"},
      {"/var/tmp/", "/var/tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir, 1);
    else
      ::unsetenv("TMPDIR");
    std::string path = "unchanged";
    EXPECT_EQ(GetTempPath(path), 0);
    EXPECT_EQ(path, c.expected);
  }
}

TEST_F(TempFilesTest, TempPathLongerThanTheBufferFailsAndLeavesTheResultAlone) {
  // 259 characters plus the added '/' and the terminator: one too many; one
  // less fits exactly. Two-byte characters count as one each.
  const std::string tooLong = "/" + std::string(258, 'a');
  const std::string fits = "/" + std::string(257, 'a');
  std::string wide = "/";
  // 1 + 257 characters is 258, within the limit, although the string is 515 bytes, so the limit
  // counts characters.
  for (int i = 0; i < 257; ++i) wide += "\xC3\xA4";  // U+00E4, 2 bytes each
  struct Case {
    std::string tmpdir;
    int rc;
  };
  const Case cases[] = {{tooLong, ENAMETOOLONG}, {fits, 0}, {wide, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.size());
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    std::string path = "unchanged";
    EXPECT_EQ(GetTempPath(path), c.rc);
    // On failure the output keeps "unchanged"; on success it is TMPDIR with the added '/'.
    EXPECT_EQ(path, c.rc == 0 ? c.tmpdir + "/" : "unchanged");
  }
}

TEST_F(TempFilesTest, UniqueZeroCreatesAnEmptyFileWithAHexadecimalName) {
  // Prefix, then one to four upper-case hex digits without zero padding (0x5 gives "QZL5"), then
  // ".tmp".
  const std::regex shape(dir_ + "/QZL[0-9A-F]{1,4}\\.tmp");
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name;
    ASSERT_EQ(GetTempFileName(dir_, "QZL", 0, name), 0);
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    names.insert(name);
  }
  // Twenty calls give twenty different names; each created file keeps its number from being chosen
  // again.
  EXPECT_EQ(names.size(), 20u);
  // A directory given with its trailing '/' gives the same shape.
  std::string name;
  // No doubled slash appears when the directory already ends in '/'.
  ASSERT_EQ(GetTempFileName(dir_ + "/", "QZL", 0, name), 0);
  EXPECT_TRUE(std::regex_match(name, shape)) << name;
}

TEST_F(TempFilesTest, PrefixIsCutToThreeCharactersAndNumberToSixteenBits) {
  struct Case {
    std::string prefix;
    unsigned unique;
    std::string file;
  };
  // 0x12345 keeps its low 16 bits, 0x2345; an empty prefix gives digits only; the last case checks
  // that the three-character cut counts multi-byte characters as one each.
  const Case cases[] = {
      {"QZL", 0x1A2B, "QZL1A2B.tmp"},
      {"QZLOG", 0x5, "QZL5.tmp"},
      {"ab", 0xFFFF, "abFFFF.tmp"},
      {"", 0x12345, "2345.tmp"},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F", 0x10, "\xC3\x84\xC3\x96\xC3\x9C" "10.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string name;
    ASSERT_EQ(GetTempFileName(dir_, c.prefix, c.unique, name), 0);
    EXPECT_EQ(name, dir_ + "/" + c.file);
    EXPECT_FALSE(fs::exists(name)) << "a given number creates nothing";
  }
  std::string name = "unchanged";
  // 0x10000 has all of its low 16 bits zero; it is refused with EINVAL rather than being taken as
  // the create mode.
  EXPECT_EQ(GetTempFileName(dir_, "QZL", 0x10000, name), EINVAL);
  EXPECT_EQ(name, "unchanged");
}

TEST_F(TempFilesTest, CreationErrorsAreReturnedAndTheNameIsLeftAlone) {
  // A regular file, used as a directory in the ENOTDIR case.
  ASSERT_EQ(CreateFileExclusive(dir_ + "/plain"), 0);
  struct Case {
    std::string dir;
    int rc;
  };
  // An empty directory string gives ENOENT.
  const Case cases[] = {
      {dir_ + "/missing", ENOENT},
      {dir_ + "/plain", ENOTDIR},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string name = "unchanged";
    EXPECT_EQ(GetTempFileName(c.dir, "QZL", 0, name), c.rc);
    EXPECT_EQ(name, "unchanged");
  }
  // Permission and a full disk through the seam (root passes mode checks).
  for (int injected : {EACCES, ENOSPC}) {
    SCOPED_TRACE(injected);
    sys::ScopedOverride restore;
    // Static so the captureless lambda can read the error chosen for this pass.
    static int error;
    error = injected;
    sys::table().open = [](const char*, int, mode_t) {
      errno = error;
      return -1;
    };
    std::string name = "unchanged";
    EXPECT_EQ(GetTempFileName(dir_, "QZL", 0, name), injected);
    EXPECT_EQ(name, "unchanged");
  }
  // Nothing was created by the failing calls: only "plain" remains, still empty.
  EXPECT_EQ(fs::directory_entry(dir_ + "/plain").file_size(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TempFilesTest, TakenNumbersAreSkippedAndExhaustionIsReported) {
  sys::ScopedOverride restore;
  static int taken;
  static int calls;
  // The first three candidates exist already.
  taken = 3;
  calls = 0;
  // taken counts down the EEXIST answers; with 3, the fourth open reaches the real call, so calls
  // ends at 4.
  sys::table().open = [](const char* path, int flags, mode_t mode) {
    ++calls;
    if (taken > 0) {
      --taken;
      errno = EEXIST;
      return -1;
    }
    return sys::defaults().open(path, flags, mode);
  };
  std::string name;
  ASSERT_EQ(GetTempFileName(dir_, "QZL", 0, name), 0);
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(fs::exists(name));

  // Every number taken: EEXIST after trying each of the 65535 once.
  taken = 1 << 30;
  calls = 0;
  std::string none = "unchanged";
  EXPECT_EQ(GetTempFileName(dir_, "QZL", 0, none), EEXIST);
  // Exactly 0xFFFF opens: each non-zero 16-bit number is tried once and the search stops instead
  // of cycling.
  EXPECT_EQ(calls, 0xFFFF);
  EXPECT_EQ(none, "unchanged");
}

TEST_F(TempFilesTest, CreateExclusiveRefusesAnExistingFileAndRemoveDeletes) {
  const std::string path = dir_ + "/f";
  EXPECT_EQ(CreateFileExclusive(path), 0);
  EXPECT_EQ(CreateFileExclusive(path), EEXIST);
  // A directory's path also counts as existing.
  EXPECT_EQ(CreateFileExclusive(dir_), EEXIST);
  EXPECT_EQ(RemoveFile(path), 0);
  // A second removal reports ENOENT.
  EXPECT_EQ(RemoveFile(path), ENOENT);
}

}  // namespace
}  // namespace vozez::platform
