#pragma once
// The operating system's side of queries sent by unicast to one address the user typed:
// a UDP socket on an ephemeral port (so responders answer as RFC 6762 §6.7 says for
// legacy unicast), sending to one endpoint, and the system's name lookup. One
// implementation for both platforms: host/platform/sockets/mdns/UnicastNet.cpp. Any thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "discovery/mdns/Address.h"
#include "discovery/mdns/Net.h"
#include "log/Result.h"

namespace veluna::mdns::net {

struct Endpoint {
  IpAddress address;
  uint32_t scope = 0;  // IPv6 zone (interface index) for link-local addresses
  uint16_t port = 5353;
  auto operator<=>(const Endpoint&) const = default;
};

// UDP socket of `family` (4 or 6) bound to the wildcard address on a port the system
// picks, non-blocking; never port 5353 and never shared.
Result<Handle> openUnicastSocket(int family);
// The port the socket is bound to, 0 when unknown.
uint16_t localPort(Handle h);
bool sendTo(Handle h, const Endpoint& to, std::span<const uint8_t> packet);
// The addresses of a host name or address literal (an IPv6 literal may carry "%zone"),
// each with `port`; empty with a reason when nothing is found. May block on the system's
// resolver.
std::vector<Endpoint> lookupHost(const std::string& host, uint16_t port, std::string& why);

}  // namespace veluna::mdns::net
