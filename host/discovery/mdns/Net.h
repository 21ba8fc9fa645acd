#pragma once
// The operating system's side of the querier: sockets, interfaces, waiting. One
// implementation per platform: host/platform/posix/mdns/Net.cpp (BSD sockets, netlink) and
// host/platform/win/mdns/Net.cpp (Winsock 2, IP Helper). Called from the resolver's thread
// only, except listInterfaces.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery/mdns/Address.h"
#include "discovery/mdns/Querier.h"
#include "log/Result.h"

namespace veluna::mdns::net {

using Handle = std::intptr_t;  // a descriptor, or a Winsock SOCKET
constexpr Handle kInvalid = -1;

// UDP socket of `family` (4 or 6) bound to the wildcard address on `port` with address
// reuse (never exclusive), IPV6_V6ONLY, packet info and hop limit on, multicast TTL 255,
// non-blocking.
Result<Handle> openMdnsSocket(int family, uint16_t port = 5353);
// Joins 224.0.0.251 or ff02::fb on one interface; false with a reason on failure.
bool joinGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::string& why);
void leaveGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local);
// To the group out of `ifindex`; the outgoing interface is set before each send.
bool sendToGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::span<const uint8_t> packet,
                 uint16_t port = 5353);

// Asks for a receive buffer of `bytes` for `h`, past the system's cap where the process
// may; returns the size the system reports for it afterwards (0 when it says nothing).
size_t growReceiveBuffer(Handle h, size_t bytes);

struct Received {
  size_t size = 0;  // may exceed the buffer: the datagram was longer
  IpAddress source;
  uint16_t sourcePort = 0;
  uint32_t ifindex = 0;
  bool toMulticast = true;
  int hopLimit = -1;
  // Datagrams the socket has dropped so far for a full receive buffer, where the system
  // tells (SO_RXQ_OVFL).
  std::optional<uint32_t> droppedSoFar;
};
// One datagram if one is waiting.
std::optional<Received> receive(Handle h, std::span<uint8_t> buffer);

// Room for up to `count` datagrams of up to `slot` bytes each.
struct ReceiveBatch {
  ReceiveBatch(size_t count, size_t slotBytes) : slot(slotBytes), storage(count * slotBytes), got(count) {}
  size_t capacity() const { return got.size(); }
  std::span<uint8_t> buffer(size_t i) { return {storage.data() + i * slot, slot}; }
  std::span<const uint8_t> data(size_t i) const { return {storage.data() + i * slot, std::min(got[i].size, slot)}; }
  size_t slot;
  std::vector<uint8_t> storage;
  std::vector<Received> got;
};
// As many waiting datagrams as the batch holds, in one call where the system has one
// (recvmmsg); their count, 0 when none is waiting.
size_t receiveMany(Handle h, ReceiveBatch& batch);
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
