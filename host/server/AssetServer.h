#pragma once
// The local HTTP server that gives the page to the web view. start() and the destructor
// on the main thread; the server answers on a thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/Result.h"
#include "server/Bundle.h"

namespace veluna::server {

class AssetServer {
 public:
  // Listens on every address "localhost" resolves to, on `port`, and starts serving.
  // Error "Unable to spawn server" when no address can be bound. `bundle` must outlive
  // the server.
  static Result<std::unique_ptr<AssetServer>> start(const Bundle& bundle, std::uint16_t port);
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
