#pragma once
// Windows' half of the BSD-socket code shared with Linux (host/platform/sockets/): the
// Winsock socket type and the few calls whose names or types differ. Any thread.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <string>

#include "platform/win/SocketStartup.h"
#include "platform/win/Utf8.h"

namespace veluna::platform::sock {

using Socket = SOCKET;
using SockLen = int;
inline constexpr Socket kInvalid = INVALID_SOCKET;
inline constexpr int kNoFamily = WSAEAFNOSUPPORT;  // the machine lacks that address family
inline constexpr int kAddressNotAvailable = WSAEADDRNOTAVAIL;

// Winsock is started on first use and kept for the process.
inline bool ready() { return win::socketsReady(); }
inline constexpr const char* kNotReady = "Winsock could not be started";

inline Socket open(int family, int type) { return ::socket(family, type, 0); }
inline bool setNonBlocking(Socket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
inline void setOption(Socket s, int level, int name, int value) {
  ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
// Exclusive: on Windows, address reuse would let another program bind the same port and
// take our clients; no socket of ours lingers to need it.
inline void claimListenPort(Socket s) { setOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }
// True when the whole datagram went.
inline bool sendDatagram(Socket s, const void* data, std::size_t size, const sockaddr* to, SockLen toLen) {
  const int n = static_cast<int>(size);
  return ::sendto(s, static_cast<const char*>(data), n, 0, to, toLen) == n;
}
inline void close(Socket s) { ::closesocket(s); }

inline int lastError() { return WSAGetLastError(); }
inline std::string errorText(int code) { return win::systemMessage(static_cast<unsigned long>(code)); }
// getaddrinfo's codes are Winsock's.
inline std::string lookupErrorText(int rc) { return errorText(rc); }

}  // namespace veluna::platform::sock
