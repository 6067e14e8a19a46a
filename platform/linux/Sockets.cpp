/*
 * Connects, sends on and closes local (Unix), TCP and UDP sockets, and reports each failure as an
 * errno value with 0 for success. SocketConnect resolves the host and port with getaddrinfo and
 * tries each address in turn, using a non-blocking connect whose completion is awaited with poll
 * up to the timeout. A local path is tried as a datagram socket first and then as a stream socket.
 * SocketSend sends without blocking and, when the buffer is full, waits for POLLOUT before trying
 * again. Every system call goes through the sys wrappers.
 */
#include "platform/Sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

// Resolver failures other than the three listed, such as an unknown host, all become EHOSTUNREACH.
int ResolverError(int eai) {
  switch (eai) {
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_MEMORY:
      return ENOMEM;
    case EAI_SYSTEM:
      // EAI_SYSTEM leaves the cause in errno; if errno is 0, EIO is returned instead.
      return errno ? errno : EIO;
    default:
      return EHOSTUNREACH;
  }
}

// Waits until `fd` reports `events` or the time runs out (ETIMEDOUT).
int WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  // The same timeoutMs is passed again after each EINTR, so an interrupted wait restarts its full
  // timeout.
  for (;;) {
    int r = sys::Poll(&p, 1, timeoutMs);
    if (r > 0) return 0;
    if (r == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

int ConnectLocal(const std::string& path, SocketHandle& handle) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which addr{} has already zeroed; an empty
  // path is refused as well.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int err = 0;
  // Connecting with the wrong socket type fails with EPROTOTYPE, so datagram is tried first and
  // stream second.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = sys::Socket(AF_UNIX, type, 0);
    if (fd < 0) return errno;
    if (sys::Connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      handle = fd;
      return 0;
    }
    err = errno;
    sys::Close(fd);
    if (err != EPROTOTYPE) break;  // the other type is worth a try only for a type mismatch
  }
  // A path that exists but is no socket is refused by the kernel; say so.
  struct stat st;
  if (err == ECONNREFUSED && sys::Stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) err = ENOTSOCK;
  return err;
}

int ConnectAddr(const addrinfo& ai, int timeoutMs, SocketHandle& handle) {
  int fd = sys::Socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return errno;
  int err = 0;
  if (sys::Connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    err = errno;
    // EINTR is treated like EINPROGRESS because the connection carries on in the background either
    // way.
    if (err == EINPROGRESS || err == EINTR) {
      err = WaitFor(fd, POLLOUT, timeoutMs);
      if (err == 0) {
        socklen_t len = sizeof err;
        // Once the socket is writable, SO_ERROR holds the result of the connect, and 0 means it
        // succeeded.
        if (sys::GetSockOpt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  if (err != 0) {
    sys::Close(fd);
    return err;
  }
  if (ai.ai_socktype == SOCK_STREAM) {
    int one = 1;
    // A failure to set TCP_NODELAY is ignored, and the connection is kept.
    sys::SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  handle = fd;
  return 0;
}

}  // namespace

int SocketResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int eai = sys::GetAddrInfo(host.c_str(), nullptr, &hints, &res);
  if (eai != 0) return ResolverError(eai);
  sys::FreeAddrInfo(res);
  return 0;
}

int SocketConnect(SocketKind kind, const std::string& host, std::uint16_t port, int timeoutMs,
                  SocketHandle& handle) {
  handle = kInvalidSocket;
  if (kind == SocketKind::Local) return ConnectLocal(host, handle);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::Tcp ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int eai = sys::GetAddrInfo(host.c_str(), service.c_str(), &hints, &res);
  if (eai != 0) return ResolverError(eai);
  int err = EHOSTUNREACH;
  // Each failed address overwrites err, so the caller gets the error of the last address tried.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    err = ConnectAddr(*ai, timeoutMs, handle);
    if (err == 0) break;
  }
  sys::FreeAddrInfo(res);
  return err;
}

int SocketSend(SocketHandle handle, const void* data, std::size_t count, int timeoutMs) {
  const char* p = static_cast<const char*>(data);
  int type = 0;
  socklen_t len = sizeof type;
  if (sys::GetSockOpt(handle, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return errno;
  for (;;) {
    // A datagram is sent whole or not at all, so one success ends the call; a stream may be sent
    // in parts, and the loop resends the rest.
    ssize_t n = sys::Send(handle, p, count, MSG_DONTWAIT);
    if (n >= 0) {
      if (type != SOCK_STREAM) return 0;
      p += n;
      count -= static_cast<std::size_t>(n);
      if (count == 0) return 0;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Each wait gets a fresh timeoutMs, so a slow peer can keep one call going for several
    // timeouts.
    if (int err = WaitFor(handle, POLLOUT, timeoutMs)) return err;
  }
}

bool SocketPeerClosed(SocketHandle handle) {
  pollfd p{handle, POLLIN | POLLRDHUP, 0};
  // A zero timeout makes this a check without waiting; no pending event means the peer is treated
  // as still open.
  if (sys::Poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
  char c;
  ssize_t n = sys::Recv(handle, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  // A peek that returns 0 bytes means an orderly shutdown; pending data or EAGAIN means the
  // connection is still open.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int SocketClose(SocketHandle handle) { return sys::Close(handle) == 0 ? 0 : errno; }

}  // namespace vozez::platform
