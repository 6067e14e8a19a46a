/*
 * Reads this process's executable path and arguments from /proc/self and registers fork handlers;
 * each function returns 0 or an errno value.
 */
#include "platform/Process.h"

#include <pthread.h>

#include <cerrno>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

int GetExecutablePath(std::string& path) {
  path.clear();
  char buf[4096];
  const ssize_t n = sys::ReadLink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return errno;
  // readlink adds no NUL; the length it returns bounds the copy.
  if (n == 0) return ENOENT;
  path.assign(buf, static_cast<std::size_t>(n));
  return 0;
}

int GetCommandLineArgs(std::vector<std::string>& args) {
  args.clear();
  const int fd = sys::Open("/proc/self/cmdline", O_RDONLY);
  if (fd < 0) return errno;
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = sys::Read(fd, buf, sizeof buf);
    if (n < 0) {
      const int e = errno;
      sys::Close(fd);
      return e;
    }
    if (n == 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  sys::Close(fd);
  // Arguments are terminated by NUL bytes.
  std::size_t start = 0;
  // The NUL after the last argument ends the loop without adding an empty argument, while two NULs
  // in a row yield an empty one.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

int AtForkChild(void (*fn)()) { return ::pthread_atfork(nullptr, nullptr, fn); }

}  // namespace vozez::platform
