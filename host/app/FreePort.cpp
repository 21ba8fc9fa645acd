#include "app/FreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace veluna::app {
namespace {

enum class Bind { Ok, Busy, NoFamily };

// Binds a fresh socket to the any-address of `family` and closes it again at once.
Bind tryBind(int family, int type, std::uint16_t port, std::uint16_t* chosen = nullptr) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? Bind::NoFamily : Bind::Busy;
  int rc;
  if (family == AF_INET6) {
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
      *chosen = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    } else {
      rc = -1;
    }
  }
  ::close(fd);
  if (rc == 0) return Bind::Ok;
  // A machine without IPv6 (or IPv4) has nothing on that family that could clash.
  return err == EAFNOSUPPORT || err == EADDRNOTAVAIL ? Bind::NoFamily : Bind::Busy;
}

bool freeOn(int type, std::uint16_t port) {
  const Bind v6 = tryBind(AF_INET6, type, port);
  const Bind v4 = tryBind(AF_INET, type, port);
  if (v6 == Bind::Busy || v4 == Bind::Busy) return false;
  return v6 == Bind::Ok || v4 == Bind::Ok;
}

}  // namespace

PortProbe PortProbe::system() {
  PortProbe p;
  p.randomPort = [] {
    static thread_local std::mt19937 rng{std::random_device{}()};
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(kPortRangeFirst, kPortRangeLast)(rng));
  };
  p.tcpAndUdpFree = [](std::uint16_t port) { return freeOn(SOCK_STREAM, port) && freeOn(SOCK_DGRAM, port); };
  p.systemTcpPort = []() -> std::optional<std::uint16_t> {
    std::uint16_t chosen = 0;
    if (tryBind(AF_INET6, SOCK_STREAM, 0, &chosen) == Bind::Ok) return chosen;
    if (tryBind(AF_INET, SOCK_STREAM, 0, &chosen) == Bind::Ok) return chosen;
    return std::nullopt;
  };
  p.udpFree = [](std::uint16_t port) { return freeOn(SOCK_DGRAM, port); };
  return p;
}

Result<std::uint16_t> chooseFreePort(const PortProbe& probe) {
  for (int i = 0; i < 10; ++i) {
    const std::uint16_t port = probe.randomPort();
    if (probe.tcpAndUdpFree(port)) return port;
  }
  for (int i = 0; i < 10; ++i) {
    const auto port = probe.systemTcpPort();
    if (port && *port != 0 && probe.udpFree(*port)) return *port;
  }
  return Error{"failed to find unused port"};
}

}  // namespace veluna::app
