#pragma once
// The operating system's side of the querier: sockets, interfaces, waiting. One
// implementation per platform: host/platform/posix/mdns/Net.cpp (BSD sockets, netlink) and
// host/platform/win/mdns/Net.cpp (Winsock 2, IP Helper). Called from the resolver's thread
// only, except listInterfaces.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery/mdns/Address.h"
#include "discovery/mdns/Querier.h"
#include "discovery/mdns/Result.h"

namespace veluna::mdns::net {

using Handle = std::intptr_t;  // a descriptor, or a Winsock SOCKET
constexpr Handle kInvalid = -1;

// UDP socket of `family` (4 or 6) bound to the wildcard address on `port` with address
// reuse (never exclusive), IPV6_V6ONLY, packet info and hop limit on, multicast TTL 255,
// non-blocking.
Expected<Handle> openMdnsSocket(int family, uint16_t port = 5353);
// Joins 224.0.0.251 or ff02::fb on one interface; false with a reason on failure.
bool joinGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::string& why);
void leaveGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local);
// To the group out of `ifindex`; the outgoing interface is set before each send.
bool sendToGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::span<const uint8_t> packet,
                 uint16_t port = 5353);

struct Received {
  size_t size = 0;  // may exceed the buffer: the datagram was longer
  IpAddress source;
  uint16_t sourcePort = 0;
  uint32_t ifindex = 0;
  bool toMulticast = true;
  int hopLimit = -1;
};
// One datagram if one is waiting.
std::optional<Received> receive(Handle h, std::span<uint8_t> buffer);
void closeHandle(Handle h);

// Interfaces that are up, multicast-capable and not point-to-point, with their addresses.
std::vector<NetInterface> listInterfaces();

// Readable when interfaces or addresses change (netlink; IP Helper notifications on
// Windows); kInvalid where unsupported.
Handle openInterfaceWatch();
void drain(Handle h);

// A handle another thread can make readable to wake a wait.
struct Wakeup {
  Handle readEnd = kInvalid;
  Handle writeEnd = kInvalid;
};
Wakeup openWakeup();
void signal(const Wakeup& w);
void closeWakeup(Wakeup& w);

// Waits until one of `handles` is readable or `timeoutMs` passes; marks `ready`.
void waitReadable(const std::vector<Handle>& handles, std::vector<bool>& ready, int timeoutMs);

}  // namespace veluna::mdns::net
