#pragma once
// Linux's half of the BSD-socket code shared with Windows (host/platform/sockets/): the
// socket type and the few calls whose names or types differ from Winsock's. Any thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace veluna::platform::sock {

using Socket = int;
using SockLen = socklen_t;
inline constexpr Socket kInvalid = -1;
inline constexpr int kNoFamily = EAFNOSUPPORT;  // the machine lacks that address family
inline constexpr int kAddressNotAvailable = EADDRNOTAVAIL;

// Sockets need no start-up here.
inline bool ready() { return true; }
inline constexpr const char* kNotReady = "sockets are not available";

// A blocking socket, closed on exec.
inline Socket open(int family, int type) { return ::socket(family, type | SOCK_CLOEXEC, 0); }
inline bool setNonBlocking(Socket s) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline void setOption(Socket s, int level, int name, int value) {
  ::setsockopt(s, level, name, &value, sizeof value);
}
// A listener takes its port even while connections of an earlier run linger in
// TIME_WAIT; Linux still refuses a second listener on it.
inline void claimListenPort(Socket s) { setOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
// True when the whole datagram went.
inline bool sendDatagram(Socket s, const void* data, std::size_t size, const sockaddr* to, SockLen toLen) {
  return ::sendto(s, data, size, 0, to, toLen) == static_cast<ssize_t>(size);
}
inline void close(Socket s) { ::close(s); }

inline int lastError() { return errno; }
inline std::string errorText(int code) { return std::strerror(code); }
// getaddrinfo's own codes.
inline std::string lookupErrorText(int rc) { return gai_strerror(rc); }

}  // namespace veluna::platform::sock
