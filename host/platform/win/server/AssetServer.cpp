// Windows: the asset server's event loop on Winsock with WSAPoll, loopback only, with
// the same limits as on Linux (AssetConnection holds them). Its listeners:
// host/platform/sockets/server/.
#include "server/AssetServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "log/Log.h"
#include "platform/win/LoopbackSocket.h"
#include "platform/win/Utf8.h"
#include "server/AssetConnection.h"
#include "server/IdleClock.h"

namespace veluna::server {
namespace {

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
  std::uint16_t port = 0;  // a request's Host may name it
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
        if (!it->second.service(io, readable, *bundle, port))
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

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Bundle& bundle, Listeners listeners, ServerLimits limits) {
  std::unique_ptr<AssetServer> server(new AssetServer());
  server->port_ = listeners.port;
  server->addresses_ = listeners.addresses;
  auto loop = std::make_unique<Loop>();
  loop->bundle = &bundle;
  loop->port = listeners.port;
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
