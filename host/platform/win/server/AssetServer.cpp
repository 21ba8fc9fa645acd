// Windows: the asset server's event loop on Winsock with WSAPoll, loopback only, with
// the same limits as on Linux (AssetConnection holds them).
#include "server/AssetServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <map>

#include "log/Log.h"
#include "platform/win/LoopbackSocket.h"
#include "platform/win/SocketStartup.h"
#include "platform/win/Utf8.h"
#include "server/AssetConnection.h"

namespace veluna::server {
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

std::string socketError() { return platform::win::systemMessage(static_cast<unsigned long>(WSAGetLastError())); }

class WinsockIo : public SocketIo {
 public:
  explicit WinsockIo(SOCKET s) : s_(s) {}
  Outcome receive(char* into, std::size_t size) override {
    const int n = ::recv(s_, into, static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
    if (n > 0) return moved(static_cast<std::size_t>(n));
    if (n == 0) return closed();
    return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock() : failed(socketError());
  }
  Outcome send(const char* data, std::size_t size) override {
    const int n = ::send(s_, data, static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
    if (n > 0) return moved(static_cast<std::size_t>(n));
    if (n == 0) return closed();
    return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock() : failed(socketError());
  }

 private:
  SOCKET s_;
};

}  // namespace

struct AssetServer::Loop {
  const Bundle* bundle = nullptr;
  SOCKET stop = INVALID_SOCKET;  // readable when the server is to end
  sockaddr_in stopAddress{};
  std::vector<SOCKET> listeners;
  std::map<SOCKET, AssetConnection> connections;

  ~Loop() {
    for (auto& [s, c] : connections) closesocket(s);
    for (SOCKET s : listeners) closesocket(s);
    if (stop != INVALID_SOCKET) closesocket(stop);
  }

  void run() {
    std::vector<WSAPOLLFD> fds;
    for (;;) {
      fds.clear();
      fds.push_back(WSAPOLLFD{stop, POLLRDNORM, 0});
      for (SOCKET l : listeners) fds.push_back(WSAPOLLFD{l, POLLRDNORM, 0});
      for (auto& [s, c] : connections) {
        const SHORT events = static_cast<SHORT>((c.wantsInput() ? POLLRDNORM : 0) | (c.wantsOutput() ? POLLWRNORM : 0));
        fds.push_back(WSAPOLLFD{s, events, 0});
      }
      if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) < 0) {
        log::error("Asset server stopped: WSAPoll failed: " + socketError());
        return;
      }
      if (fds[0].revents) return;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (i <= listeners.size()) {
          acceptAll(fds[i].fd);
          continue;
        }
        auto it = connections.find(fds[i].fd);
        if (it == connections.end()) continue;
        WinsockIo io(it->first);
        const bool readable = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        if (!it->second.service(io, readable, *bundle)) {
          closesocket(it->first);
          connections.erase(it);
        }
      }
    }
  }

  void acceptAll(SOCKET listener) {
    for (;;) {
      const SOCKET s = ::accept(listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        if (WSAGetLastError() == WSAECONNRESET) continue;  // the client gave up while queued
        return;  // WSAEWOULDBLOCK, or an error that the next readiness will repeat
      }
      u_long on = 1;
      const BOOL noDelay = TRUE;
      if (ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        continue;
      }
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
      connections.emplace(s, AssetConnection{});
    }
  }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Bundle& bundle, std::uint16_t port) {
  if (!platform::win::socketsReady()) return Error{"Unable to spawn server"};
  std::unique_ptr<AssetServer> server(new AssetServer());
  server->port_ = port;
  auto loop = std::make_unique<Loop>();
  loop->bundle = &bundle;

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
    const int len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const SOCKET s = ::socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      if (WSAGetLastError() == WSAEAFNOSUPPORT) continue;  // "localhost" names a family this machine lacks
      return Error{"Unable to spawn server"};
    }
    // Exclusive: on Windows, address reuse would let another program bind the same port
    // and take our clients; no socket of ours lingers to need it.
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (sa->sa_family == AF_INET6)
      ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    u_long nonBlocking = 1;
    if (::bind(s, sa, len) != 0 || ::listen(s, SOMAXCONN) != 0 || ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
      const int err = WSAGetLastError();
      closesocket(s);
      if (err == WSAEADDRNOTAVAIL) continue;  // e.g. ::1 listed but IPv6 switched off
      // Someone else holds the port on one of the names' addresses: the web view could
      // reach them instead of us, so do not serve half of "localhost".
      return Error{"Unable to spawn server"};
    }
    loop->listeners.push_back(s);
    server->addresses_.push_back(numericAddress(sa));
  }
  if (loop->listeners.empty()) return Error{"Unable to spawn server"};

  auto stop = platform::win::loopbackSocket();
  if (!stop) return Error{"Unable to spawn server"};
  loop->stop = stop->first;
  loop->stopAddress = stop->second;

  server->loop_ = std::move(loop);
  server->thread_ = std::thread([l = server->loop_.get()] { l->run(); });
  return server;
}

AssetServer::~AssetServer() {
  if (thread_.joinable()) {
    platform::win::poke(loop_->stop, loop_->stopAddress);
    thread_.join();
  }
}

}  // namespace veluna::server
