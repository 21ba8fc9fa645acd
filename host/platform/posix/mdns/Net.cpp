// Linux: BSD sockets with packet info, getifaddrs, netlink for changes, poll.
#include "discovery/mdns/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#ifdef __linux__
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

namespace veluna::mdns::net {
namespace {

const uint8_t kGroup6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};

std::string lastError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

template <typename T>
bool setOpt(int fd, int level, int name, T value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

int prefixLength(const sockaddr* mask, int family) {
  if (!mask) return family == 4 ? 32 : 128;
  const uint8_t* b;
  size_t n;
  if (family == 4) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int len = 0;
  for (size_t i = 0; i < n; ++i) len += __builtin_popcount(b[i]);
  return len;
}

}  // namespace

Result<Handle> openMdnsSocket(int family, uint16_t port) {
  int fd = socket(family == 4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return Error{lastError("socket")};
  auto fail = [&](const char* what) {
    Error f{lastError(what)};
    close(fd);
    return f;
  };
  if (!setOpt(fd, SOL_SOCKET, SO_REUSEADDR, 1)) return fail("SO_REUSEADDR");
#ifdef SO_REUSEPORT
  setOpt(fd, SOL_SOCKET, SO_REUSEPORT, 1);  // not everywhere; SO_REUSEADDR is enough to share
#endif
  if (family == 4) {
    setOpt(fd, IPPROTO_IP, IP_PKTINFO, 1);
    setOpt(fd, IPPROTO_IP, IP_RECVTTL, 1);
    setOpt(fd, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(255));
    setOpt(fd, IPPROTO_IP, IP_TTL, 255);
    setOpt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, static_cast<unsigned char>(1));
#ifdef IP_MULTICAST_ALL
    setOpt(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);  // only the groups this socket joined
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  } else {
    if (!setOpt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)) return fail("IPV6_V6ONLY");
    setOpt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    setOpt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
    setOpt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255);
    setOpt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255);
    setOpt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1u);
#ifdef IPV6_MULTICAST_ALL
    setOpt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
#endif
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_any;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  }
#ifdef SO_RXQ_OVFL
  setOpt(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);  // each datagram then carries the socket's drop count
#endif
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

bool joinGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::string& why) {
  (void)v4Local;
  int rc;
  if (family == 4) {
    ip_mreqn m{};
    m.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
    m.imr_ifindex = static_cast<int>(ifindex);
    rc = setsockopt(h, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  } else {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, kGroup6, 16);
    m.ipv6mr_interface = ifindex;
    rc = setsockopt(h, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
  }
  if (rc == 0 || errno == EADDRINUSE) return true;  // already a member
  why = std::strerror(errno);
  return false;
}

void leaveGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local) {
  (void)v4Local;
  if (family == 4) {
    ip_mreqn m{};
    m.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
    m.imr_ifindex = static_cast<int>(ifindex);
    setsockopt(h, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
  } else {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, kGroup6, 16);
    m.ipv6mr_interface = ifindex;
    setsockopt(h, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m, sizeof m);
  }
}

bool sendToGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::span<const uint8_t> packet,
                 uint16_t port) {
  (void)v4Local;
  ssize_t n;
  if (family == 4) {
    ip_mreqn m{};
    m.imr_ifindex = static_cast<int>(ifindex);
    if (setsockopt(h, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr("224.0.0.251");
    n = sendto(h, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    unsigned idx = ifindex;
    if (setsockopt(h, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof idx) != 0) return false;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    std::memcpy(&to.sin6_addr, kGroup6, 16);
    to.sin6_scope_id = ifindex;
    n = sendto(h, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  return n == static_cast<ssize_t>(packet.size());
}

namespace {

constexpr size_t kControlBytes = 256;

// What one received datagram's header says: its source, interface, destination kind, hop
// limit and the socket's drop count.
Received fromHeader(msghdr& msg, const sockaddr_storage& from, size_t n) {
  Received r;
  r.size = n;
  if (from.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&from);
    r.source.family = 4;
    std::memcpy(r.source.bytes.data(), &sa->sin_addr, 4);
    r.sourcePort = ntohs(sa->sin_port);
  } else if (from.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&from);
    r.source.family = 6;
    std::memcpy(r.source.bytes.data(), &sa->sin6_addr, 16);
    r.sourcePort = ntohs(sa->sin6_port);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      r.ifindex = static_cast<uint32_t>(pi.ipi_ifindex);
      r.toMulticast = IN_MULTICAST(ntohl(pi.ipi_addr.s_addr));
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
      int ttl;
      std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      r.hopLimit = ttl;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      r.ifindex = pi.ipi6_ifindex;
      r.toMulticast = pi.ipi6_addr.s6_addr[0] == 0xff;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
      int hl;
      std::memcpy(&hl, CMSG_DATA(c), sizeof hl);
      r.hopLimit = hl;
#ifdef SO_RXQ_OVFL
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      uint32_t dropped;
      std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
      r.droppedSoFar = dropped;
#endif
    }
  }
  return r;
}

}  // namespace

size_t growReceiveBuffer(Handle h, size_t bytes) {
  const int want = static_cast<int>(std::min<size_t>(bytes, 1u << 30));
  bool forced = false;
#ifdef SO_RCVBUFFORCE
  forced = setOpt(static_cast<int>(h), SOL_SOCKET, SO_RCVBUFFORCE, want);  // CAP_NET_ADMIN only
#endif
  // Otherwise the system caps the request at its maximum (net.core.rmem_max).
  if (!forced) setOpt(static_cast<int>(h), SOL_SOCKET, SO_RCVBUF, want);
  int got = 0;
  socklen_t len = sizeof got;
  if (getsockopt(static_cast<int>(h), SOL_SOCKET, SO_RCVBUF, &got, &len) != 0 || got < 0) return 0;
  return static_cast<size_t>(got);
}

std::optional<Received> receive(Handle h, std::span<uint8_t> buffer) {
  sockaddr_storage from{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[kControlBytes];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(static_cast<int>(h), &msg, MSG_TRUNC);
  if (n < 0) return std::nullopt;
  return fromHeader(msg, from, static_cast<size_t>(n));
}

size_t receiveMany(Handle h, ReceiveBatch& batch) {
  constexpr size_t kMost = 64;
  const size_t count = std::min(batch.capacity(), kMost);
  std::array<mmsghdr, kMost> msgs{};
  std::array<iovec, kMost> iovs{};
  std::array<sockaddr_storage, kMost> from{};
  struct alignas(cmsghdr) Control {
    char bytes[kControlBytes];
  };
  std::array<Control, kMost> control;
  for (size_t i = 0; i < count; ++i) {
    auto buffer = batch.buffer(i);
    iovs[i] = iovec{buffer.data(), buffer.size()};
    msghdr& m = msgs[i].msg_hdr;
    m.msg_name = &from[i];
    m.msg_namelen = sizeof from[i];
    m.msg_iov = &iovs[i];
    m.msg_iovlen = 1;
    m.msg_control = control[i].bytes;
    m.msg_controllen = kControlBytes;
  }
  int n;
  do {
    n = recvmmsg(static_cast<int>(h), msgs.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    size_t size = msgs[i].msg_len;
    // A longer datagram than its slot counts as longer, so it is dropped as such.
    if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) size = std::max(size, batch.slot + 1);
    batch.got[i] = fromHeader(msgs[i].msg_hdr, from[i], size);
  }
  return static_cast<size_t>(n);
}

void closeHandle(Handle h) {
  if (h != kInvalid) close(h);
}

std::vector<NetInterface> listInterfaces() {
  std::map<uint32_t, NetInterface> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    unsigned flags = a->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_POINTOPOINT) || (flags & IFF_LOOPBACK))
      continue;
    int fam = a->ifa_addr->sa_family == AF_INET ? 4 : a->ifa_addr->sa_family == AF_INET6 ? 6 : 0;
    if (!fam) continue;
    uint32_t idx = if_nametoindex(a->ifa_name);
    if (!idx) continue;
    NetInterface& ni = found[idx];
    ni.index = idx;
    ni.name = a->ifa_name;
    Prefix p;
    p.address.family = fam;
    if (fam == 4)
      std::memcpy(p.address.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
    else
      std::memcpy(p.address.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
    p.length = prefixLength(a->ifa_netmask, fam);
    (fam == 4 ? ni.v4 : ni.v6).push_back(p);
  }
  freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [idx, ni] : found) out.push_back(std::move(ni));
  return out;
}

Handle openInterfaceWatch() {
#ifdef __linux__
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return kInvalid;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return kInvalid;
  }
  return fd;
#else
  return kInvalid;
#endif
}

void drain(Handle h) {
  char buf[8192];
  while (read(h, buf, sizeof buf) > 0) {
  }
}

Wakeup openWakeup() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return Wakeup{fds[0], fds[1]};
}

void signal(const Wakeup& w) {
  char c = 1;
  [[maybe_unused]] auto n = write(w.writeEnd, &c, 1);
}

void closeWakeup(Wakeup& w) {
  closeHandle(w.readEnd);
  closeHandle(w.writeEnd);
  w = {};
}

void waitReadable(const std::vector<Handle>& handles, std::vector<bool>& ready, int timeoutMs) {
  std::vector<pollfd> fds;
  for (Handle h : handles) fds.push_back(pollfd{static_cast<int>(h), POLLIN, 0});
  ready.assign(handles.size(), false);
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLERR)) != 0;
}

}  // namespace veluna::mdns::net
