// Windows: Winsock 2 sockets with packet info through WSARecvMsg, interfaces from
// GetAdaptersAddresses, changes from the IP Helper notifications, WSAPoll.
#include "discovery/mdns/Net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win/LoopbackSocket.h"
#include "platform/win/SocketStartup.h"
#include "platform/win/Utf8.h"

namespace veluna::mdns::net {
namespace {

const uint8_t kGroup6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};

SOCKET sock(Handle h) { return static_cast<SOCKET>(h); }

std::string lastError(const char* what) {
  return std::string(what) + ": " + platform::win::systemMessage(static_cast<unsigned long>(WSAGetLastError()));
}

template <typename T>
bool setOpt(SOCKET s, int level, int name, T value) {
  return setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

in_addr groupV4() {
  in_addr a{};
  inet_pton(AF_INET, "224.0.0.251", &a);
  return a;
}

in_addr toInAddr(const IpAddress& a) {
  in_addr out{};
  std::memcpy(&out, a.bytes.data(), 4);
  return out;
}

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

LPFN_WSARECVMSG recvMsgFunction(SOCKET s) {
  static LPFN_WSARECVMSG fn = nullptr;
  static std::once_flag once;
  std::call_once(once, [s] {
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    LPFN_WSARECVMSG found = nullptr;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &found, sizeof found, &bytes, nullptr,
                 nullptr) == 0)
      fn = found;
  });
  return fn;
}

// The interface watch: the notifications post a byte to the watch's own socket.
struct Watch {
  SOCKET socket = INVALID_SOCKET;
  sockaddr_in address{};
  HANDLE interfaceChange = nullptr;
  HANDLE addressChange = nullptr;
};
std::mutex watchesMutex;
std::map<Handle, Watch*> watches;

void CALLBACK onInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  auto* w = static_cast<Watch*>(context);
  platform::win::poke(w->socket, w->address);
}

void CALLBACK onAddressChange(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
  auto* w = static_cast<Watch*>(context);
  platform::win::poke(w->socket, w->address);
}

}  // namespace

Result<Handle> openMdnsSocket(int family, uint16_t port) {
  if (!platform::win::socketsReady()) return Error{"socket: Winsock could not be started"};
  const SOCKET s = socket(family == 4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Error{lastError("socket")};
  auto fail = [&](const char* what) {
    Error f{lastError(what)};
    closesocket(s);
    return f;
  };
  // Shared with every other responder on the machine: never SO_EXCLUSIVEADDRUSE.
  if (!setOpt(s, SOL_SOCKET, SO_REUSEADDR, BOOL{TRUE})) return fail("SO_REUSEADDR");
  if (family == 4) {
    setOpt(s, IPPROTO_IP, IP_PKTINFO, DWORD{1});
    setOpt(s, IPPROTO_IP, IP_MULTICAST_TTL, DWORD{255});
    setOpt(s, IPPROTO_IP, IP_TTL, DWORD{255});
    setOpt(s, IPPROTO_IP, IP_MULTICAST_LOOP, DWORD{1});
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  } else {
    if (!setOpt(s, IPPROTO_IPV6, IPV6_V6ONLY, DWORD{1})) return fail("IPV6_V6ONLY");
    setOpt(s, IPPROTO_IPV6, IPV6_PKTINFO, DWORD{1});
    setOpt(s, IPPROTO_IPV6, IPV6_HOPLIMIT, DWORD{1});
    setOpt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, DWORD{255});
    setOpt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, DWORD{255});
    setOpt(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, DWORD{1});
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_any;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  }
  if (!setNonBlocking(s)) return fail("FIONBIO");
  if (!recvMsgFunction(s)) return fail("WSARecvMsg");
  return static_cast<Handle>(s);
}

// IPv4 groups are joined by the interface's address, which Windows takes everywhere.
bool joinGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::string& why) {
  int rc;
  if (family == 4) {
    ip_mreq m{};
    m.imr_multiaddr = groupV4();
    m.imr_interface = toInAddr(v4Local);
    rc = setsockopt(sock(h), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m);
  } else {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, kGroup6, 16);
    m.ipv6mr_interface = ifindex;
    rc = setsockopt(sock(h), IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m);
  }
  if (rc == 0) return true;
  const int err = WSAGetLastError();
  if (err == WSAEADDRINUSE) return true;  // already a member
  why = platform::win::systemMessage(static_cast<unsigned long>(err));
  return false;
}

void leaveGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local) {
  if (family == 4) {
    ip_mreq m{};
    m.imr_multiaddr = groupV4();
    m.imr_interface = toInAddr(v4Local);
    setsockopt(sock(h), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m);
  } else {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, kGroup6, 16);
    m.ipv6mr_interface = ifindex;
    setsockopt(sock(h), IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m);
  }
}

bool sendToGroup(Handle h, int family, uint32_t ifindex, const IpAddress& v4Local, std::span<const uint8_t> packet,
                 uint16_t port) {
  int n;
  if (family == 4) {
    const in_addr out = toInAddr(v4Local);
    if (setsockopt(sock(h), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&out), sizeof out) != 0)
      return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = groupV4();
    n = sendto(sock(h), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    const DWORD idx = ifindex;
    if (setsockopt(sock(h), IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<const char*>(&idx), sizeof idx) != 0)
      return false;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    std::memcpy(&to.sin6_addr, kGroup6, 16);
    to.sin6_scope_id = ifindex;
    n = sendto(sock(h), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  return n == static_cast<int>(packet.size());
}

std::optional<Received> receive(Handle h, std::span<uint8_t> buffer) {
  LPFN_WSARECVMSG recvMsg = recvMsgFunction(sock(h));
  if (!recvMsg) return std::nullopt;
  sockaddr_storage from{};
  WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
  alignas(WSACMSGHDR) char control[256];
  WSAMSG msg{};
  msg.name = reinterpret_cast<sockaddr*>(&from);
  msg.namelen = sizeof from;
  msg.lpBuffers = &data;
  msg.dwBufferCount = 1;
  msg.Control = WSABUF{sizeof control, control};
  DWORD n = 0;
  Received r;
  if (recvMsg(sock(h), &msg, &n, nullptr, nullptr) != 0) {
    // A longer datagram than the buffer: report it as longer, so it is dropped as such.
    if (WSAGetLastError() != WSAEMSGSIZE) return std::nullopt;
    n = static_cast<DWORD>(buffer.size() + 1);
  }
  r.size = n;
  if (from.ss_family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&from);
    r.source.family = 4;
    std::memcpy(r.source.bytes.data(), &sa->sin_addr, 4);
    r.sourcePort = ntohs(sa->sin_port);
  } else if (from.ss_family == AF_INET6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&from);
    r.source.family = 6;
    std::memcpy(r.source.bytes.data(), &sa->sin6_addr, 16);
    r.sourcePort = ntohs(sa->sin6_port);
  }
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO pi;
      std::memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
      r.ifindex = pi.ipi_ifindex;
      r.toMulticast = (ntohl(pi.ipi_addr.s_addr) >> 28) == 0xe;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO pi;
      std::memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
      r.ifindex = pi.ipi6_ifindex;
      r.toMulticast = pi.ipi6_addr.s6_addr[0] == 0xff;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
      int hl;
      std::memcpy(&hl, WSA_CMSG_DATA(c), sizeof hl);
      r.hopLimit = hl;
    }
  }
  return r;
}

size_t growReceiveBuffer(Handle h, size_t bytes) {
  // Winsock takes the size asked for; there is no system cap to pass.
  setOpt(sock(h), SOL_SOCKET, SO_RCVBUF, static_cast<int>(std::min<size_t>(bytes, 1u << 30)));
  int got = 0;
  int len = sizeof got;
  if (getsockopt(sock(h), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&got), &len) != 0 || got < 0) return 0;
  return static_cast<size_t>(got);
}

size_t receiveMany(Handle h, ReceiveBatch& batch) {
  // Winsock has no batched receive: one WSARecvMsg per datagram.
  size_t n = 0;
  while (n < batch.capacity()) {
    auto r = receive(h, batch.buffer(n));
    if (!r) break;
    batch.got[n++] = *r;
  }
  return n;
}

void closeHandle(Handle h) {
  if (h == kInvalid) return;
  Watch* watch = nullptr;
  {
    std::lock_guard lock(watchesMutex);
    auto it = watches.find(h);
    if (it != watches.end()) {
      watch = it->second;
      watches.erase(it);
    }
  }
  if (watch) {
    // Cancelling waits for running callbacks, so the socket outlives them.
    if (watch->interfaceChange) CancelMibChangeNotify2(watch->interfaceChange);
    if (watch->addressChange) CancelMibChangeNotify2(watch->addressChange);
    delete watch;
  }
  closesocket(sock(h));
}

std::vector<NetInterface> listInterfaces() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return {};
  std::map<uint32_t, NetInterface> found;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || (a->Flags & IP_ADAPTER_NO_MULTICAST) ||
        a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->IfType == IF_TYPE_PPP || a->IfType == IF_TYPE_TUNNEL)
      continue;
    // One index for both families, as the sockets' packet info reports it.
    const uint32_t idx = a->IfIndex ? a->IfIndex : a->Ipv6IfIndex;
    if (!idx) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      NetInterface& ni = found[idx];
      ni.index = idx;
      ni.name = a->FriendlyName ? platform::win::narrow(a->FriendlyName) : std::string(a->AdapterName);
      Prefix p;
      p.length = u->OnLinkPrefixLength;
      if (sa->sa_family == AF_INET) {
        p.address.family = 4;
        std::memcpy(p.address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        ni.v4.push_back(p);
      } else {
        p.address.family = 6;
        std::memcpy(p.address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        ni.v6.push_back(p);
      }
    }
  }
  std::vector<NetInterface> out;
  for (auto& [idx, ni] : found) out.push_back(std::move(ni));
  return out;
}

Handle openInterfaceWatch() {
  if (!platform::win::socketsReady()) return kInvalid;
  auto s = platform::win::loopbackSocket();
  if (!s) return kInvalid;
  auto* watch = new Watch{s->first, s->second, nullptr, nullptr};
  const Handle h = static_cast<Handle>(s->first);
  {
    std::lock_guard lock(watchesMutex);
    watches[h] = watch;
  }
  const bool ifaces =
      NotifyIpInterfaceChange(AF_UNSPEC, &onInterfaceChange, watch, FALSE, &watch->interfaceChange) == NO_ERROR;
  const bool addresses =
      NotifyUnicastIpAddressChange(AF_UNSPEC, &onAddressChange, watch, FALSE, &watch->addressChange) == NO_ERROR;
  if (!ifaces && !addresses) {
    closeHandle(h);
    return kInvalid;
  }
  return h;
}

void drain(Handle h) {
  char buf[2048];
  while (recv(sock(h), buf, sizeof buf, 0) > 0) {
  }
}

Wakeup openWakeup() {
  if (!platform::win::socketsReady()) return {};
  // Sending to itself: the same socket is both ends.
  auto s = platform::win::loopbackSocket(true);
  if (!s) return {};
  const Handle h = static_cast<Handle>(s->first);
  return Wakeup{h, h};
}

void signal(const Wakeup& w) {
  const char c = 1;
  send(sock(w.writeEnd), &c, 1, 0);
}

void closeWakeup(Wakeup& w) {
  closeHandle(w.readEnd);
  w = {};
}

void waitReadable(const std::vector<Handle>& handles, std::vector<bool>& ready, int timeoutMs) {
  ready.assign(handles.size(), false);
  std::vector<WSAPOLLFD> fds;
  std::vector<size_t> at;
  for (size_t i = 0; i < handles.size(); ++i) {
    if (handles[i] == kInvalid) continue;  // WSAPoll fails the whole call on one
    fds.push_back(WSAPOLLFD{sock(handles[i]), POLLRDNORM, 0});
    at.push_back(i);
  }
  if (fds.empty()) {
    Sleep(static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    return;
  }
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs) <= 0) return;
  for (size_t k = 0; k < fds.size(); ++k) ready[at[k]] = (fds[k].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
}

}  // namespace veluna::mdns::net
