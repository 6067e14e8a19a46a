/*
 * Tests the host-information calls against what the kernel and C library report directly: computer
 * name, user name, memory figures, OS version and processor level. Failure paths are reached by
 * replacing the open or uname entry of sys::table() with a captureless lambda that sets errno and
 * returns -1; every other path falls through to sys::defaults(). ScopedEnv sets or unsets
 * environment variables for one scope, so the user-name fallbacks can be tested without touching
 * the caller's environment.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/Syscall.h"

namespace vozez::platform {
namespace {

// Makes sys::Open fail with `err` for one path; everything else passes.
class FailOpenOf {
 public:
  // The path is compared with strcmp, so only that exact spelling fails. The pointer is stored,
  // not copied, so the string must outlive the object. Because the lambda captures nothing, path
  // and error live in static members, and a second live instance overwrites the first one's.
  FailOpenOf(const char* path, int err) {
    path_ = path;
    err_ = err;
    sys::table().open = [](const char* p, int flags, mode_t mode) {
      if (std::strcmp(p, path_) == 0) {
        errno = err_;
        return -1;
      }
      return sys::defaults().open(p, flags, mode);
    };
  }

 private:
  sys::ScopedOverride restore_;
  static inline const char* path_ = nullptr;
  static inline int err_ = 0;
};

// Sets or removes an environment variable for the scope.
class ScopedEnv {
 public:
  // The old value is copied into old_, because the pointer from getenv may not survive a later
  // setenv; a null value unsets the variable instead of setting it empty.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // old_ tells "unset" apart from "set but empty", so a variable that was unset before is unset
  // again rather than left empty.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "jürgen" is 7 bytes but 6
// characters.
std::size_t Utf8Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

TEST(SystemInfo, ComputerNameIsTheHostLabelCutToFifteenCharacters) {
  std::string name;
  ASSERT_EQ(GetComputerName(name), 0);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string host(u.nodename);
  // Only the label before the first dot is compared, so "ws042.example.org" is checked against
  // "ws042".
  host = host.substr(0, host.find('.'));
  EXPECT_FALSE(name.empty());
  EXPECT_LE(Utf8Length(name), kMaxComputerNameLength);
  // rfind(name, 0) == 0 means host starts with name, so a shortened name must be a prefix of the
  // label.
  EXPECT_EQ(host.rfind(name, 0), 0u) << host << " / " << name;
  if (Utf8Length(host) <= kMaxComputerNameLength) {
    EXPECT_EQ(name, host);
  }
}

TEST(SystemInfo, ComputerNameIsCutOnCharacterBoundaries) {
  sys::ScopedOverride restore;
  // Static so the captureless lambda can read them; a non-zero err makes the fake uname fail.
  static const char* nodename = nullptr;
  static int err = 0;
  sys::table().uname = [](struct utsname* u) {
    if (err) {
      errno = err;
      return -1;
    }
    std::memset(u, 0, sizeof *u);
    // The memset leaves the last byte of nodename zero, and strncpy copies at most one byte less,
    // so the name stays terminated.
    std::strncpy(u->nodename, nodename, sizeof u->nodename - 1);
    return 0;
  };
  struct Case {
    const char* host;
    const char* expected;
  } cases[] = {
      {"ws042.example.org", "ws042"},
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"abcdefghijklmnop", "abcdefghijklmno"},
      // Fourteen ASCII letters and two two-byte letters: cut after the first.
      {"abcdefghijklmn\xC3\xA4\xC3\xB6", "abcdefghijklmn\xC3\xA4"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    nodename = c.host;
    std::string name;
    ASSERT_EQ(GetComputerName(name), 0);
    EXPECT_EQ(name, c.expected);
  }
  // With uname failing, its errno comes back unchanged and the output is cleared, not left holding
  // "stale".
  err = EFAULT;
  std::string name = "stale";
  EXPECT_EQ(GetComputerName(name), EFAULT);
  EXPECT_EQ(name, "");
  // err is static and would otherwise still be set in a later run of this test.
  err = 0;
}

TEST(SystemInfo, UserNameComesFromTheUserRecordThenTheEnvironment) {
  const passwd* pw = getpwuid(geteuid());
  ScopedEnv logname("LOGNAME", "envuser");
  ScopedEnv user("USER", "otheruser");
  std::string name;
  if (pw) {  // the local user database lists this process's user
    ASSERT_EQ(GetUserName(name), 0);
    EXPECT_EQ(name, pw->pw_name);
    // The length counts one more than the characters, as for a terminator: "envuser" has 7
    // characters and gives 8.
    EXPECT_EQ(UserNameLength(), Utf8Length(pw->pw_name) + 1);
  }
  // Without the user database the environment answers, LOGNAME first.
  FailOpenOf fail("/etc/passwd", EACCES);
  // With /etc/passwd unreadable, LOGNAME is used before USER.
  ASSERT_EQ(GetUserName(name), 0);
  EXPECT_EQ(name, "envuser");
  EXPECT_EQ(UserNameLength(), 8u);
  {
    ScopedEnv noLogname("LOGNAME", nullptr);
    ASSERT_EQ(GetUserName(name), 0);
    EXPECT_EQ(name, "otheruser");
  }
  ScopedEnv accented("LOGNAME", "j\xC3\xBCrgen");  // "jürgen": 6 characters
  // UserNameLength reads the environment on each call, so the newer LOGNAME counts: 6 characters
  // plus 1 gives 7.
  EXPECT_EQ(UserNameLength(), 7u);
}

TEST(SystemInfo, NoUserNameGivesLengthZeroAndENOENT) {
  FailOpenOf fail("/etc/passwd", ENOENT);
  ScopedEnv logname("LOGNAME", nullptr);
  // USER set but empty counts as no name, like an unset LOGNAME.
  ScopedEnv user("USER", "");
  EXPECT_EQ(UserNameLength(), 0u);
  std::string name = "stale";
  EXPECT_EQ(GetUserName(name), ENOENT);
  EXPECT_EQ(name, "");
}

TEST(SystemInfo, MemoryFiguresAreConsistent) {
  MemoryStatus m;
  ASSERT_EQ(GlobalMemoryStatus(m), 0);
  EXPECT_GT(m.TotalPhys, 0u);
  EXPECT_LE(m.AvailPhys, m.TotalPhys);
  EXPECT_GE(m.TotalPageFile, m.TotalPhys);
  EXPECT_GE(m.AvailPageFile, m.AvailPhys);
  EXPECT_LE(m.AvailPageFile, m.TotalPageFile);
  EXPECT_LE(m.MemoryLoad, 100u);
  // MemoryLoad is the used share of physical memory, rounded down: 8000 total and 2000 available
  // give 6000 * 100 / 8000 = 75.
  EXPECT_EQ(m.MemoryLoad, (m.TotalPhys - m.AvailPhys) * 100 / m.TotalPhys);
  EXPECT_GT(m.AvailVirtual, 0u);
  EXPECT_LT(m.AvailVirtual, m.TotalVirtual);
  EXPECT_EQ(m.TotalPhys % 1024, 0u);
}

TEST(SystemInfo, ReservedAddressSpaceIsNoLongerAvailable) {
  constexpr std::size_t kReserve = std::size_t{1} << 30;
  MemoryStatus before, after;
  ASSERT_EQ(GlobalMemoryStatus(before), 0);
  // PROT_NONE with MAP_NORESERVE takes 1 GiB of address space without committing memory, so only
  // the virtual figures should move.
  void* p = mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(GlobalMemoryStatus(after), 0);
  // Unmapped before the checks, so a failing expectation does not leave the gigabyte mapped.
  munmap(p, kReserve);
  EXPECT_EQ(after.TotalVirtual, before.TotalVirtual);
  // Other threads may map a little meanwhile; the reservation dominates.
  EXPECT_GE(before.AvailVirtual - after.AvailVirtual, kReserve);
  // The drop is bounded by the reservation plus 64 MiB of unrelated mappings.
  EXPECT_LT(before.AvailVirtual - after.AvailVirtual, kReserve + (std::size_t{64} << 20));
}

TEST(SystemInfo, MemoryStatusFailsWithTheReasonWhenTheKernelFiguresAreUnreadable) {
  MemoryStatus m;
  {
    FailOpenOf fail("/proc/meminfo", EACCES);
    EXPECT_EQ(GlobalMemoryStatus(m), EACCES);
    EXPECT_EQ(m.TotalPhys, 0u);
  }
  // /proc/self/statm is read as well; its failure is reported with its own errno.
  FailOpenOf fail("/proc/self/statm", EMFILE);
  EXPECT_EQ(GlobalMemoryStatus(m), EMFILE);
}

TEST(SystemInfo, OSVersionIsTheKernelReleaseUnderNoWindowsPlatformId) {
  OSVersionInfo v = GetOSVersion();
  EXPECT_EQ(v.PlatformId, VER_PLATFORM_POSIX);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(v.CSDVersion, u.release);
  std::string prefix = std::to_string(v.MajorVersion) + "." + std::to_string(v.MinorVersion);
  // The kernel release must begin with "Major.Minor" as the call reports it.
  EXPECT_EQ(std::string(u.release).rfind(prefix, 0), 0u) << u.release;
  EXPECT_GE(v.MajorVersion, 2u);
}

TEST(SystemInfo, ProcessorLevelIsTheCpuFamily) {
  std::uint16_t level = GetProcessorLevel();
#if defined(__x86_64__) || defined(__i386__)
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  int family = -1;
  while (std::getline(in, line)) {
    if (line.rfind("cpu family", 0) == 0) {
      // The number after the colon; stoi skips the blanks before it.
      family = std::stoi(line.substr(line.find(':') + 1));
      break;
    }
  }
  if (family < 0) GTEST_SKIP() << "no cpu family in /proc/cpuinfo";
  EXPECT_EQ(level, family);
#else
  // On other machines only the call itself is exercised; an unsigned level always passes this
  // check.
  EXPECT_GE(level, 0);
#endif
}

}  // namespace
}  // namespace vozez::platform
