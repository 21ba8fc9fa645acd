// Linux: the free-port probe on BSD sockets.
#include "app/PortBind.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace veluna::app {

BindResult probeBind(IpFamily family, Transport transport, std::uint16_t port, std::uint16_t* chosen) {
  const int af = family == IpFamily::V6 ? AF_INET6 : AF_INET;
  const int type = transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM;
  const int fd = ::socket(af, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? BindResult::NoFamily : BindResult::Busy;
  int rc;
  if (af == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  const int err = errno;
  if (rc == 0 && chosen) {
    sockaddr_storage got{};
    socklen_t len = sizeof got;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) == 0) {
      *chosen = af == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    } else {
      rc = -1;
    }
  }
  ::close(fd);
  if (rc == 0) return BindResult::Ok;
  // A machine without IPv6 (or IPv4) has nothing on that family that could clash.
  return err == EAFNOSUPPORT || err == EADDRNOTAVAIL ? BindResult::NoFamily : BindResult::Busy;
}

}  // namespace veluna::app
