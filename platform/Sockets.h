// Client sockets for sending records to a collector: UDP and TCP to a host
// and port, and the local system log socket (a Unix socket by path).
//
// Every function returns 0 on success or an error code (an errno value on
// this platform) and never raises. A host name that cannot be resolved gives
// EHOSTUNREACH (EAGAIN when the resolver failed only for now).
//
// One handle is used by one thread at a time; different handles may be used
// concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vozez::platform {

/// A connected socket. Valid handles are non-negative.
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

enum class SocketKind {
  Udp,   ///< datagrams to host:port
  Tcp,   ///< a byte stream to host:port
  Local  ///< a Unix socket by path (datagram first, stream if the socket is one)
};

/// The largest payload of one UDP datagram over IPv4.
inline constexpr std::size_t kMaxUdpPayload = 65507;

/// Resolves `host` and connects a socket of `kind` to it (`port` unused for
/// Local, `host` is then the path). A TCP connect gives up after `timeoutMs`
/// (ETIMEDOUT). On success stores the handle; otherwise leaves
/// kInvalidSocket in `handle` and returns the code (ECONNREFUSED, ENOENT,
/// ENOTSOCK, EHOSTUNREACH...).
int SocketConnect(SocketKind kind, const std::string& host, std::uint16_t port, int timeoutMs,
                  SocketHandle& handle);

/// Resolves `host` only (no connection): 0 when it has an address.
int SocketResolve(const std::string& host);

/// Sends the whole buffer (for a datagram socket: one datagram), waiting at
/// most `timeoutMs` for the socket to take it (ETIMEDOUT). A closed peer gives
/// EPIPE or ECONNRESET; no signal is raised.
int SocketSend(SocketHandle handle, const void* data, std::size_t count, int timeoutMs);

/// True when a stream peer has closed or reset the connection (what it may
/// have sent is discarded). Never waits.
bool SocketPeerClosed(SocketHandle handle);

/// Closes the handle.
int SocketClose(SocketHandle handle);

}  // namespace vozez::platform
