// Windows: the free-port probe on Winsock. No address-reuse option, so the probe sees
// every other use of the port.
#include "app/PortBind.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win/SocketStartup.h"

namespace veluna::app {

BindResult probeBind(IpFamily family, Transport transport, std::uint16_t port, std::uint16_t* chosen) {
  if (!platform::win::socketsReady()) return BindResult::Busy;
  const int af = family == IpFamily::V6 ? AF_INET6 : AF_INET;
  const SOCKET s = ::socket(af, transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return WSAGetLastError() == WSAEAFNOSUPPORT ? BindResult::NoFamily : BindResult::Busy;
  int rc;
  if (af == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  const int err = rc == 0 ? 0 : WSAGetLastError();
  if (rc == 0 && chosen) {
    sockaddr_storage got{};
    int len = sizeof got;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&got), &len) == 0) {
      *chosen = af == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    } else {
      rc = -1;
    }
  }
  ::closesocket(s);
  if (rc == 0) return BindResult::Ok;
  return err == WSAEAFNOSUPPORT || err == WSAEADDRNOTAVAIL ? BindResult::NoFamily : BindResult::Busy;
}

}  // namespace veluna::app
