// Windows: the asset server's event loop on Winsock with WSAPoll, loopback only, with
// the same limits as on Linux (AssetConnection holds them).
#include "server/AssetServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "log/Log.h"
#include "platform/win/LoopbackSocket.h"
#include "platform/win/SocketStartup.h"
#include "platform/win/Utf8.h"
#include "server/AssetConnection.h"
#include "server/IdleClock.h"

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
  bool active = false;  // a byte moved either way
  Outcome receive(char* into, std::size_t size) override {
    const int n = ::recv(s_, into, static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
    if (n > 0) active = true;
    if (n > 0) return moved(static_cast<std::size_t>(n));
    if (n == 0) return closed();
    return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock() : failed(socketError());
  }
  Outcome send(const char* data, std::size_t size) override {
    const int n = ::send(s_, data, static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
    if (n > 0) active = true;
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
  ServerLimits limits;
  IdleClock<SOCKET> idle;
  std::optional<std::chrono::steady_clock::time_point> capToldAt;  // told at most once per 30 s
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
      int timeout = -1;
      if (auto due = idle.nextDeadline(limits.idleTimeout)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
      }
      if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout) < 0) {
        log::error("Asset server stopped: WSAPoll failed: " + socketError());
        return;
      }
      if (fds[0].revents) return;
      for (SOCKET s : idle.expired(std::chrono::steady_clock::now(), limits.idleTimeout)) closeConnection(s);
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
        if (!it->second.service(io, readable, *bundle))
          closeConnection(it->first);
        else if (io.active)
          idle.touch(it->first, std::chrono::steady_clock::now());
      }
    }
  }

  void closeConnection(SOCKET s) {
    closesocket(s);
    connections.erase(s);
    idle.forget(s);
  }

  void acceptAll(SOCKET listener) {
    for (;;) {
      const SOCKET s = ::accept(listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        if (WSAGetLastError() == WSAECONNRESET) continue;  // the client gave up while queued
        return;  // WSAEWOULDBLOCK, or an error that the next readiness will repeat
      }
      if (connections.size() >= limits.maxConnections) {
        closesocket(s);  // nothing read: a client past the cap costs one accept
        const auto now = std::chrono::steady_clock::now();
        if (!capToldAt || now - *capToldAt >= std::chrono::seconds(30)) {
          log::warn("Asset server: " + std::to_string(limits.maxConnections) +
                    " connections open; more are closed at once");
          capToldAt = now;
        }
        continue;
      }
      u_long on = 1;
      const BOOL noDelay = TRUE;
      if (ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        continue;
      }
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
      connections.emplace(s, AssetConnection{});
      idle.touch(s, std::chrono::steady_clock::now());
    }
  }
};

Listeners::~Listeners() {
  for (std::intptr_t s : handles) closesocket(static_cast<SOCKET>(s));
}

Result<Listeners> AssetServer::listen(std::uint16_t port) {
  if (!platform::win::socketsReady()) return Error{"Unable to spawn server"};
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

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Bundle& bundle, Listeners listeners, ServerLimits limits) {
  std::unique_ptr<AssetServer> server(new AssetServer());
  server->port_ = listeners.port;
  server->addresses_ = listeners.addresses;
  auto loop = std::make_unique<Loop>();
  loop->bundle = &bundle;
  loop->limits = limits;
  for (std::intptr_t s : listeners.handles) loop->listeners.push_back(static_cast<SOCKET>(s));
  listeners.handles.clear();  // the loop closes them now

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
