// POSIX: an ephemeral UDP socket, sendto and getaddrinfo.
#include "discovery/mdns/UnicastNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace veluna::mdns::net {

Expected<Handle> openUnicastSocket(int family) {
  int fd = socket(family == 4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure{std::string("socket: ") + std::strerror(errno)};
  int rc;
  if (family == 4) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) {
    Failure f{std::string("bind: ") + std::strerror(errno)};
    close(fd);
    return f;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return fd;
}

uint16_t localPort(Handle h) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getsockname(static_cast<int>(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
  return 0;
}

bool sendTo(Handle h, const Endpoint& to, std::span<const uint8_t> packet) {
  ssize_t n;
  if (to.address.family == 4) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port);
    std::memcpy(&sa.sin_addr, to.address.bytes.data(), 4);
    n = sendto(static_cast<int>(h), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(to.port);
    std::memcpy(&sa.sin6_addr, to.address.bytes.data(), 16);
    sa.sin6_scope_id = to.scope;
    n = sendto(static_cast<int>(h), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  return n == static_cast<ssize_t>(packet.size());
}

std::vector<Endpoint> lookupHost(const std::string& host, uint16_t port, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    why = gai_strerror(rc);
    return {};
  }
  std::vector<Endpoint> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    Endpoint e;
    e.port = port;
    if (a->ai_family == AF_INET) {
      e.address.family = 4;
      std::memcpy(e.address.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      e.address.family = 6;
      std::memcpy(e.address.bytes.data(), &sa->sin6_addr, 16);
      e.scope = sa->sin6_scope_id;
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  freeaddrinfo(list);
  if (out.empty()) why = "no address";
  return out;
}

}  // namespace veluna::mdns::net
