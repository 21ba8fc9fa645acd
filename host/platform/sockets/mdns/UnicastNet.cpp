// Queries by address on the BSD sockets that Linux and Windows share: an ephemeral UDP
// socket, sendto and getaddrinfo.
#include "discovery/mdns/UnicastNet.h"

#include <algorithm>
#include <cstring>

#include "SocketApi.h"

namespace veluna::mdns::net {
namespace sock = platform::sock;
namespace {
std::string lastError(const char* what) { return std::string(what) + ": " + sock::errorText(sock::lastError()); }
}  // namespace

Result<Handle> openUnicastSocket(int family) {
  if (!sock::ready()) return Error{std::string("socket: ") + sock::kNotReady};
  const sock::Socket s = sock::open(family == 4 ? AF_INET : AF_INET6, SOCK_DGRAM);
  if (s == sock::kInvalid) return Error{lastError("socket")};
  int rc;
  if (family == 4) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sock::setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    rc = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) {
    Error f{lastError("bind")};
    sock::close(s);
    return f;
  }
  sock::setNonBlocking(s);
  return static_cast<Handle>(s);
}

uint16_t localPort(Handle h) {
  sockaddr_storage sa{};
  sock::SockLen len = sizeof sa;
  if (getsockname(static_cast<sock::Socket>(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
  return 0;
}

bool sendTo(Handle h, const Endpoint& to, std::span<const uint8_t> packet) {
  const auto s = static_cast<sock::Socket>(h);
  if (to.address.family == 4) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port);
    std::memcpy(&sa.sin_addr, to.address.bytes.data(), 4);
    return sock::sendDatagram(s, packet.data(), packet.size(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(to.port);
  std::memcpy(&sa.sin6_addr, to.address.bytes.data(), 16);
  sa.sin6_scope_id = to.scope;
  return sock::sendDatagram(s, packet.data(), packet.size(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

std::vector<Endpoint> lookupHost(const std::string& host, uint16_t port, std::string& why) {
  if (!sock::ready()) {
    why = sock::kNotReady;
    return {};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    why = sock::lookupErrorText(rc);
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
