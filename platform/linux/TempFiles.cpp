#include "platform/TempFiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

// Number of UTF-8 characters in `s`: every byte that does not continue a
// sequence starts a character.
std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `count` UTF-8 characters of `s`, never part of a sequence.
std::string_view FirstChars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

std::string TempName(std::string_view dir, std::string_view prefix, unsigned number) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
  std::string name(dir);
  if (name.back() != '/') name += '/';
  name += FirstChars(prefix, 3);
  name += hex;
  name += kTempFileExt;
  return name;
}

// Where the search for a free number starts: advances by one per call, seeded
// from the clock and the process id so that processes seldom meet.
unsigned NextStartNumber() {
  static std::atomic<unsigned> counter{static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<long long>(::getpid()) << 7))};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

int GetTempPath(std::string& path, std::size_t bufferChars) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  if (CharCount(dir) + 1 > bufferChars) return ENAMETOOLONG;
  path = std::move(dir);
  return 0;
}

int GetTempFileName(std::string_view dir, std::string_view prefix, unsigned unique, std::string& name) {
  if (dir.empty()) return ENOENT;
  if (unique != 0) {
    if ((unique & 0xFFFFu) == 0) return EINVAL;
    name = TempName(dir, prefix, unique);
    return 0;
  }
  unsigned number = NextStartNumber() & 0xFFFFu;
  for (unsigned tries = 0; tries < 0xFFFFu; ++tries) {
    if (number == 0) number = 1;
    std::string candidate = TempName(dir, prefix, number);
    int rc = CreateFileExclusive(candidate, 0600);
    if (rc == 0) {
      name = std::move(candidate);
      return 0;
    }
    if (rc != EEXIST) return rc;
    number = (number + 1) & 0xFFFFu;
  }
  return EEXIST;
}

int CreateFileExclusive(const std::string& path, unsigned mode) {
  int fd = sys::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  sys::Close(fd);
  return 0;
}

int RemoveFile(const std::string& path) { return sys::Unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace vozez::platform
