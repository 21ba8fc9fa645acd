// The asset server's listeners, on the BSD sockets that Linux and Windows share: the
// loopback addresses "localhost" names, each non-blocking, all or none. The event loops
// that serve them are per platform (host/platform/*/server/AssetServer.cpp).
#include <cstring>
#include <string>
#include <vector>

#include "SocketApi.h"
#include "server/AssetServer.h"

namespace veluna::server {
namespace sock = platform::sock;
namespace {

std::string numericAddress(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  else if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  return buf;
}

bool isLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  return false;
}

}  // namespace

Listeners::~Listeners() {
  for (std::intptr_t s : handles) sock::close(static_cast<sock::Socket>(s));
}

Result<Listeners> AssetServer::listen(std::uint16_t port) {
  if (!sock::ready()) return Error{"Unable to spawn server"};
  Listeners held;
  held.port = port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  std::vector<sockaddr_storage> addresses;
  if (getaddrinfo("localhost", service.c_str(), &hints, &found) == 0) {
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
      // Only the loopback: a host table that maps "localhost" elsewhere must not
      // expose the page to the network.
      if (!isLoopback(ai->ai_addr) || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage ss{};
      std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
      bool dup = false;
      for (auto& a : addresses)
        dup = dup || numericAddress(reinterpret_cast<sockaddr*>(&a)) == numericAddress(ai->ai_addr);
      if (!dup) addresses.push_back(ss);
    }
    freeaddrinfo(found);
  }
  if (addresses.empty()) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_storage ss{};
    std::memcpy(&ss, &v4, sizeof v4);
    addresses.push_back(ss);
  }

  for (auto& ss : addresses) {
    auto* sa = reinterpret_cast<sockaddr*>(&ss);
    const sock::SockLen len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const sock::Socket s = sock::open(sa->sa_family, SOCK_STREAM);
    if (s == sock::kInvalid) {
      if (sock::lastError() == sock::kNoFamily) continue;  // "localhost" names a family this machine lacks
      return Error{"Unable to spawn server"};
    }
    sock::claimListenPort(s);
    if (sa->sa_family == AF_INET6) sock::setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    if (::bind(s, sa, len) != 0 || ::listen(s, SOMAXCONN) != 0 || !sock::setNonBlocking(s)) {
      const int err = sock::lastError();
      sock::close(s);
      if (err == sock::kAddressNotAvailable) continue;  // e.g. ::1 listed but IPv6 switched off
      // Someone else holds the port on one of the names' addresses: the web view could
      // reach them instead of us, so do not serve half of "localhost".
      return Error{"Unable to spawn server"};
    }
    held.handles.push_back(static_cast<std::intptr_t>(s));
    held.addresses.push_back(numericAddress(sa));
  }
  if (held.handles.empty()) return Error{"Unable to spawn server"};
  return held;
}

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Bundle& bundle, std::uint16_t port, ServerLimits limits) {
  Result<Listeners> held = listen(port);
  if (!held) return Error{held.error()};
  return start(bundle, std::move(*held), limits);
}

}  // namespace veluna::server
