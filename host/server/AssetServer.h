#pragma once
// The local HTTP server that gives the page to the web view. start() and the destructor
// on the main thread; the server answers on a thread of its own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/Result.h"
#include "server/Bundle.h"

namespace veluna::server {

// The server's listening sockets, bound and listening on every address "localhost"
// resolves to, before anything is served: the free-port search takes the port with them,
// so no other program can bind it in between. Closed unless handed to a server.
struct Listeners {
  Listeners() = default;
  Listeners(Listeners&&) noexcept = default;
  Listeners& operator=(Listeners&& other) noexcept {
    if (this != &other) {
      Listeners old(std::move(*this));  // closes what this held
      port = other.port;
      handles = std::move(other.handles);
      other.handles.clear();
      addresses = std::move(other.addresses);
    }
    return *this;
  }
  ~Listeners();  // host/platform/sockets/server/Listen.cpp
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  std::uint16_t port = 0;
  std::vector<std::intptr_t> handles;  // descriptors, or Winsock SOCKETs
  std::vector<std::string> addresses;  // numeric, e.g. "127.0.0.1", "::1"
};

struct ServerLimits {
  // A keep-alive connection that moves no byte for this long is closed: otherwise a local
  // client holding idle connections keeps their descriptors from the whole process.
  std::chrono::milliseconds idleTimeout{30000};
  // Connections past this many are closed at once, nothing read from them.
  std::size_t maxConnections = 512;
};

class AssetServer {
 public:
  // Binds and listens on every address "localhost" resolves to, on `port`. Error "Unable
  // to spawn server" when no address can be bound, or another program holds the port on
  // one of them (the web view could reach it instead of us).
  static Result<Listeners> listen(std::uint16_t port);
  // Serves on `listeners` from a thread of its own. `bundle` must outlive the server.
  static Result<std::unique_ptr<AssetServer>> start(const Bundle& bundle, Listeners listeners,
                                                    ServerLimits limits = {});
  // listen(port), then start().
  static Result<std::unique_ptr<AssetServer>> start(const Bundle& bundle, std::uint16_t port,
                                                    ServerLimits limits = {});
  ~AssetServer();  // stops the thread and closes every connection
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Numeric addresses listened on, e.g. "127.0.0.1", "::1".
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  struct Loop;
  AssetServer() = default;
  std::uint16_t port_ = 0;
  std::vector<std::string> addresses_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace veluna::server
