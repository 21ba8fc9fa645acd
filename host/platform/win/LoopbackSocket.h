#pragma once
// A non-blocking UDP socket on the loopback address, bound to a port of its own: what a
// pipe or an eventfd is on Linux, since WSAPoll waits on sockets only. Any thread.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <optional>
#include <utility>

namespace veluna::platform::win {

// The socket and the address it listens on; connected to itself when `selfConnected`.
inline std::optional<std::pair<SOCKET, sockaddr_in>> loopbackSocket(bool selfConnected = false) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  u_long on = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ioctlsocket(s, FIONBIO, &on) != 0 ||
      (selfConnected && connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)) {
    closesocket(s);
    return std::nullopt;
  }
  return std::pair{s, a};
}

// One byte to the socket at `to`, to make it readable.
inline void poke(SOCKET from, const sockaddr_in& to) {
  const char c = 1;
  sendto(from, &c, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace veluna::platform::win
