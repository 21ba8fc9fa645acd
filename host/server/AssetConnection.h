#pragma once
// One client connection of the asset server: what it read, the answers it owes, and
// what its socket should wait for next. Platform-free; the platform's event loop
// (host/platform/*/server/AssetServer.cpp) owns the sockets. The server's thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "server/Bundle.h"
#include "server/HttpRequestParser.h"

namespace veluna::server {

// Back-pressure for a client that sends requests faster than it reads the answers.
inline constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxBufferedInput = 1024 * 1024;

// A non-blocking socket as the connection sees it.
class SocketIo {
 public:
  enum class Kind { Data, WouldBlock, Closed, Failed };
  struct Outcome {
    Kind kind;
    std::size_t count = 0;  // Data: bytes moved
    std::string error;      // Failed: the system's text
  };
  static Outcome moved(std::size_t count) { return Outcome{Kind::Data, count, {}}; }
  static Outcome wouldBlock() { return Outcome{Kind::WouldBlock, 0, {}}; }
  static Outcome closed() { return Outcome{Kind::Closed, 0, {}}; }
  static Outcome failed(std::string error) { return Outcome{Kind::Failed, 0, std::move(error)}; }
  virtual ~SocketIo() = default;
  virtual Outcome receive(char* into, std::size_t size) = 0;
  virtual Outcome send(const char* data, std::size_t size) = 0;
};

class AssetConnection {
 public:
  // Reads what arrived (when readable), answers every complete request while the output
  // backlog allows, and sends. False: the connection is done and must be closed. `port`
  // is the server's own, which a request's Host may name (LocalAuthority.h).
  bool service(SocketIo& io, bool readable, const Bundle& bundle, std::uint16_t port);
  // What to wait for next, after service() returned true.
  bool wantsInput() const;
  bool wantsOutput() const { return pending() > 0; }

 private:
  void respond(const HttpRequest& req, const Bundle& bundle, std::uint16_t port);
  std::size_t pending() const { return out_.size() - outOffset_; }

  HttpRequestParser parser_;
  std::string out_;
  std::size_t outOffset_ = 0;
  bool closeAfterOutput_ = false;
  bool peerClosed_ = false;
};

}  // namespace veluna::server
