/*
 * Sends every system call the platform layer uses through a table of function pointers, which
 * starts with the real calls. table() returns a mutable copy of that table, so entries can be
 * replaced while defaults() still gives the originals. The wrappers add O_CLOEXEC or SOCK_CLOEXEC
 * to each new descriptor so spawned programs do not inherit it, and they add MSG_NOSIGNAL to every
 * send. Most wrappers repeat a call that fails with EINTR. Close, poll, connect, socket and the
 * others without Retry hand EINTR back to the caller.
 */
#include "platform/linux/Syscall.h"

#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstdio>

namespace vozez::platform::sys {

namespace {
// Every descriptor created through these wrappers is closed on exec, so a child started with
// posix_spawnp does not inherit it.
int OpenImpl(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int FcntlImpl(int fd, int cmd, void* arg) { return ::fcntl(fd, cmd, arg); }
int StatImpl(const char* path, struct stat* st) { return ::stat(path, st); }
int FStatImpl(int fd, struct stat* st) { return ::fstat(fd, st); }
int InotifyInitImpl(int flags) { return ::inotify_init1(flags | IN_CLOEXEC); }
int EventFdImpl(unsigned int initval, int flags) { return ::eventfd(initval, flags | EFD_CLOEXEC); }
int Pipe2Impl(int fds[2], int flags) { return ::pipe2(fds, flags | O_CLOEXEC); }
int SocketImpl(int domain, int type, int protocol) { return ::socket(domain, type | SOCK_CLOEXEC, protocol); }
int SigActionImpl(int sig, const struct sigaction* act, struct sigaction* old) { return ::sigaction(sig, act, old); }
int SocketPairImpl(int domain, int type, int protocol, int fds[2]) {
  return ::socketpair(domain, type | SOCK_CLOEXEC, protocol, fds);
}
// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
ssize_t SendImpl(int fd, const void* buf, size_t n, int flags) { return ::send(fd, buf, n, flags | MSG_NOSIGNAL); }
int LStatImpl(const char* path, struct stat* st) { return ::lstat(path, st); }

// Aggregate initialization fills Table's members in the order they are declared, so this list must
// follow that order. Two entries with the same signature would compile even if swapped.
const Table kDefaults = {
    &OpenImpl, &::close, &::read, &::write, &::pread, &::pwrite, &::lseek, &FStatImpl, &StatImpl,
    &FcntlImpl, &::ftruncate, &::fsync, &::rename, &::unlink, &::mkdir, &::rmdir,
    &::flock, &::opendir, &::readdir, &::closedir, &InotifyInitImpl, &::inotify_add_watch,
    &::inotify_rm_watch, &::poll, &EventFdImpl, &::uname, &Pipe2Impl, &SigActionImpl, &::raise,
    &::readlink, &::posix_spawnp, &::waitpid, &SocketPairImpl, &SendImpl, &LStatImpl, &::getuid, &::getpid,
    &::sigaltstack, &::alarm, &SocketImpl, &::connect, &::recv, &::getsockopt, &::setsockopt, &::getaddrinfo,
    &::freeaddrinfo,
};

// Retries a call that failed with EINTR, as the C library's wrappers do not.
template <class F>
auto Retry(F f) {
  // Failure is detected by comparing the result with -1, so Retry suits only calls that report
  // errors that way.
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}
}  // namespace

Table& table() {
  // The copy is made on the first call, so changing an entry never alters kDefaults.
  static Table t = kDefaults;
  return t;
}

const Table& defaults() { return kDefaults; }

int Open(const char* path, int flags, mode_t mode) {
  return Retry([&] { return table().open(path, flags, mode); });
}
// close is not retried: on Linux the descriptor is released even on EINTR.
int Close(int fd) { return table().close(fd); }
ssize_t Read(int fd, void* buf, size_t n) {
  return Retry([&] { return table().read(fd, buf, n); });
}
ssize_t Write(int fd, const void* buf, size_t n) {
  return Retry([&] { return table().write(fd, buf, n); });
}
ssize_t PRead(int fd, void* buf, size_t n, off_t off) {
  return Retry([&] { return table().pread(fd, buf, n, off); });
}
ssize_t PWrite(int fd, const void* buf, size_t n, off_t off) {
  return Retry([&] { return table().pwrite(fd, buf, n, off); });
}

// The loop writes the rest after a partial write. A write that returns 0 is reported as ENOSPC so
// that the loop cannot spin forever.
bool WriteAll(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = Write(fd, p, n);
    if (w < 0) return false;
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool PWriteAll(int fd, const void* buf, size_t n, off_t off) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    // pwrite leaves the descriptor's file position unchanged; only the local off moves forward
    // with each chunk.
    ssize_t w = PWrite(fd, p, n, off);
    if (w < 0) return false;
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    off += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

off_t LSeek(int fd, off_t off, int whence) { return table().lseek(fd, off, whence); }
int FStat(int fd, struct stat* st) {
  return Retry([&] { return table().fstat(fd, st); });
}
int Stat(const char* path, struct stat* st) {
  return Retry([&] { return table().stat(path, st); });
}
int Fcntl(int fd, int cmd, void* arg) {
  return Retry([&] { return table().fcntl(fd, cmd, arg); });
}
int FTruncate(int fd, off_t len) {
  return Retry([&] { return table().ftruncate(fd, len); });
}
int FSync(int fd) {
  return Retry([&] { return table().fsync(fd); });
}
int Rename(const char* from, const char* to) {
  return Retry([&] { return table().rename(from, to); });
}
int Unlink(const char* path) {
  return Retry([&] { return table().unlink(path); });
}
int Mkdir(const char* path, mode_t mode) {
  return Retry([&] { return table().mkdir(path, mode); });
}
int Rmdir(const char* path) {
  return Retry([&] { return table().rmdir(path); });
}
int Uname(struct utsname* buf) { return table().uname(buf); }

int Flock(int fd, int op) {
  return Retry([&] { return table().flock(fd, op); });
}
DIR* OpenDir(const char* path) { return table().opendir(path); }
struct dirent* ReadDir(DIR* dir) { return table().readdir(dir); }
int CloseDir(DIR* dir) { return table().closedir(dir); }
int InotifyInit1(int flags) {
  return Retry([&] { return table().inotify_init1(flags); });
}
int InotifyAddWatch(int fd, const char* path, uint32_t mask) {
  return Retry([&] { return table().inotify_add_watch(fd, path, mask); });
}
int InotifyRmWatch(int fd, int wd) {
  return Retry([&] { return table().inotify_rm_watch(fd, wd); });
}
// poll is not retried here. A caller that must go on after EINTR loops itself, as WaitFor in the
// sockets code does.
int Poll(struct pollfd* fds, nfds_t n, int timeoutMs) { return table().poll(fds, n, timeoutMs); }
int EventFd(unsigned int initval, int flags) { return table().eventfd(initval, flags); }
int Pipe2(int fds[2], int flags) { return table().pipe2(fds, flags); }
int SigAction(int sig, const struct sigaction* act, struct sigaction* old) {
  return table().sigaction(sig, act, old);
}
int Raise(int sig) { return table().raise(sig); }
int SigAltStack(const stack_t* ss, stack_t* old) { return table().sigaltstack(ss, old); }
unsigned Alarm(unsigned seconds) { return table().alarm(seconds); }
ssize_t ReadLink(const char* path, char* buf, size_t n) {
  return Retry([&] { return table().readlink(path, buf, n); });
}

int SpawnP(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  // posix_spawnp returns its error number instead of setting errno, and the value is passed
  // through unchanged.
  return table().posix_spawnp(pid, file, actions, attr, argv, envp);
}
pid_t WaitPid(pid_t pid, int* status, int options) {
  return Retry([&] { return table().waitpid(pid, status, options); });
}
int SocketPair(int domain, int type, int protocol, int fds[2]) {
  return table().socketpair(domain, type, protocol, fds);
}
ssize_t Send(int fd, const void* buf, size_t n, int flags) {
  return Retry([&] { return table().send(fd, buf, n, flags); });
}
int LStat(const char* path, struct stat* st) { return table().lstat(path, st); }
uid_t GetUid() { return table().getuid(); }
pid_t GetPid() { return table().getpid(); }
int Socket(int domain, int type, int protocol) { return table().socket(domain, type, protocol); }
// connect is not retried because after EINTR the connection continues on its own; ConnectAddr
// waits for it with poll.
int Connect(int fd, const struct sockaddr* addr, socklen_t len) { return table().connect(fd, addr, len); }
ssize_t Recv(int fd, void* buf, size_t n, int flags) {
  return Retry([&] { return table().recv(fd, buf, n, flags); });
}
int GetSockOpt(int fd, int level, int name, void* value, socklen_t* len) {
  return table().getsockopt(fd, level, name, value, len);
}
int SetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
  return table().setsockopt(fd, level, name, value, len);
}
int GetAddrInfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  // getaddrinfo returns an EAI_* code rather than setting errno, so callers map the result
  // themselves.
  return table().getaddrinfo(node, service, hints, res);
}
void FreeAddrInfo(struct addrinfo* res) { table().freeaddrinfo(res); }

}  // namespace vozez::platform::sys
