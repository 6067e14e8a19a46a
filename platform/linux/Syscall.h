// The system-call seam of the Linux platform layer.
//
// Every system call that the platform layer and the file streams make goes
// through this table, so that a test can replace one entry to inject EINTR,
// ENOSPC or EACCES and restore it afterwards. The functions have the shapes of
// the C library's; `open` takes its mode always.
//
// Replacing entries is not thread-safe: tests swap them while no other thread
// makes calls through the seam.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

namespace vozez::platform::sys {

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*fcntl)(int fd, int cmd, void* arg);
  int (*ftruncate)(int fd, off_t len);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  // Registry store and its change notification.
  int (*flock)(int fd, int op);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);
  int (*inotify_rm_watch)(int fd, int wd);
  int (*poll)(struct pollfd* fds, nfds_t n, int timeoutMs);
  int (*eventfd)(unsigned int initval, int flags);
  // System information.
  int (*uname)(struct utsname* buf);
  // Message loop: wake pipe of the session signals, their handler, and the
  // executable's path.
  int (*pipe2)(int fds[2], int flags);
  int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
  int (*raise)(int sig);
  ssize_t (*readlink)(const char* path, char* buf, size_t n);
  // Mail hand-off and opening documents: child processes, the socket that
  // feeds a child's standard input, the private folder of kept files.
  int (*posix_spawnp)(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  int (*socketpair)(int domain, int type, int protocol, int fds[2]);
  ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
  int (*lstat)(const char* path, struct stat* st);
  uid_t (*getuid)();
  pid_t (*getpid)();
  // Fault handler: its signal stack, and the timer that bounds its report.
  int (*sigaltstack)(const stack_t* ss, stack_t* old);
  unsigned (*alarm)(unsigned seconds);
  // Client sockets.
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
  ssize_t (*recv)(int fd, void* buf, size_t n, int flags);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* len);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t len);
  int (*getaddrinfo)(const char* node, const char* service, const struct addrinfo* hints,
                     struct addrinfo** res);
  void (*freeaddrinfo)(struct addrinfo* res);
};

/// The table in force. Entries start as the C library's functions.
Table& table();
/// The C library's functions, for restoring entries.
const Table& defaults();

/// Restores every entry on scope exit (for tests).
class ScopedOverride {
 public:
  ScopedOverride() : saved_(table()) {}
  ~ScopedOverride() { table() = saved_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Table saved_;
};

// Calls through the table that retry on EINTR. They return what the C
// library returns (-1 with errno set on failure). WriteAll and PWriteAll
// loop until the whole buffer has moved or an error occurs.
int Open(const char* path, int flags, mode_t mode = 0666);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Write(int fd, const void* buf, size_t n);
ssize_t PRead(int fd, void* buf, size_t n, off_t off);
ssize_t PWrite(int fd, const void* buf, size_t n, off_t off);
/// Writes the whole buffer; false with errno set on failure.
bool WriteAll(int fd, const void* buf, size_t n);
bool PWriteAll(int fd, const void* buf, size_t n, off_t off);
off_t LSeek(int fd, off_t off, int whence);
int FStat(int fd, struct stat* st);
int Stat(const char* path, struct stat* st);
int Fcntl(int fd, int cmd, void* arg);
int FTruncate(int fd, off_t len);
int FSync(int fd);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Mkdir(const char* path, mode_t mode);
int Rmdir(const char* path);
int Uname(struct utsname* buf);
/// flock(2), retried on EINTR.
int Flock(int fd, int op);
DIR* OpenDir(const char* path);
/// readdir(3): null at the end (errno unchanged) or on error (errno set).
struct dirent* ReadDir(DIR* dir);
int CloseDir(DIR* dir);
/// inotify_init1(2); IN_CLOEXEC is always added. The three inotify calls
/// are retried on EINTR.
int InotifyInit1(int flags);
int InotifyAddWatch(int fd, const char* path, uint32_t mask);
int InotifyRmWatch(int fd, int wd);
/// poll(2). Not retried: an EINTR is returned so that the caller can
/// recompute its time-out.
int Poll(struct pollfd* fds, nfds_t n, int timeoutMs);
/// eventfd(2); EFD_CLOEXEC is always added.
int EventFd(unsigned int initval, int flags);
/// pipe2(2); O_CLOEXEC is always added.
int Pipe2(int fds[2], int flags);
/// sigaction(2). Async-signal-safe.
int SigAction(int sig, const struct sigaction* act, struct sigaction* old);
/// raise(3). Async-signal-safe.
int Raise(int sig);
/// readlink(2); the text is not terminated.
ssize_t ReadLink(const char* path, char* buf, size_t n);
/// posix_spawnp(3): 0 or an errno value (not -1), also when the program
/// cannot be found or started.
int SpawnP(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
/// waitpid(2), retried on EINTR.
pid_t WaitPid(pid_t pid, int* status, int options);
/// socketpair(2); SOCK_CLOEXEC is always added.
int SocketPair(int domain, int type, int protocol, int fds[2]);
/// send(2) with MSG_NOSIGNAL always added (a closed peer gives EPIPE, never
/// SIGPIPE), retried on EINTR.
ssize_t Send(int fd, const void* buf, size_t n, int flags);
int LStat(const char* path, struct stat* st);
uid_t GetUid();
pid_t GetPid();
/// sigaltstack(2). Async-signal-safe.
int SigAltStack(const stack_t* ss, stack_t* old);
/// alarm(2). Async-signal-safe.
unsigned Alarm(unsigned seconds);
/// socket(2); SOCK_CLOEXEC is always added.
int Socket(int domain, int type, int protocol);
/// connect(2). Not retried: an EINTR leaves the connect going on.
int Connect(int fd, const struct sockaddr* addr, socklen_t len);
/// recv(2), retried on EINTR.
ssize_t Recv(int fd, void* buf, size_t n, int flags);
int GetSockOpt(int fd, int level, int name, void* value, socklen_t* len);
int SetSockOpt(int fd, int level, int name, const void* value, socklen_t len);
/// getaddrinfo(3): 0 or an EAI_ code; FreeAddrInfo releases its result.
int GetAddrInfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res);
void FreeAddrInfo(struct addrinfo* res);

}  // namespace vozez::platform::sys
