// The free-port probe on the BSD sockets that Linux and Windows share. No address-reuse
// option, so the probe sees every other use of the port.
#include "app/PortBind.h"

#include "SocketApi.h"

namespace veluna::app {
namespace sock = platform::sock;

BindResult probeBind(IpFamily family, Transport transport, std::uint16_t port, std::uint16_t* chosen) {
  if (!sock::ready()) return BindResult::Busy;
  const int af = family == IpFamily::V6 ? AF_INET6 : AF_INET;
  const sock::Socket s = sock::open(af, transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM);
  if (s == sock::kInvalid) return sock::lastError() == sock::kNoFamily ? BindResult::NoFamily : BindResult::Busy;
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
  const int err = rc == 0 ? 0 : sock::lastError();
  if (rc == 0 && chosen) {
    sockaddr_storage got{};
    sock::SockLen len = sizeof got;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&got), &len) == 0) {
      *chosen = af == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    } else {
      rc = -1;
    }
  }
  sock::close(s);
  if (rc == 0) return BindResult::Ok;
  // A machine without IPv6 (or IPv4) has nothing on that family that could clash.
  return err == sock::kNoFamily || err == sock::kAddressNotAvailable ? BindResult::NoFamily : BindResult::Busy;
}

}  // namespace veluna::app
