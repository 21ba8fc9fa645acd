#include "server/AssetConnection.h"

#include <cstdio>

#include "log/Log.h"
#include "server/AssetLookup.h"
#include "server/LocalAuthority.h"

namespace veluna::server {

void AssetConnection::respond(const HttpRequest& req, const Bundle& bundle, std::uint16_t port) {
  // A request without Host comes from no browser, so from no page under a borrowed name.
  if (req.host && !isLocalAuthority(*req.host, port)) {
    log::debug("Asset server: request for another host refused: " + *req.host);
    out_ += "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\n";
    out_ += req.keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    if (!req.keepAlive) closeAfterOutput_ = true;
    return;
  }
  if (req.expectContinue) out_ += "HTTP/1.1 100 Continue\r\n\r\n";
  auto asset = lookupAsset(bundle, req.target, [](const std::string& notice) {
    std::fprintf(stderr, "%s\n", notice.c_str());
  });
  std::string head;
  if (!asset) {
    head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n";
  } else {
    head = "HTTP/1.1 200 OK\r\nContent-Type: " + asset->contentType +
           "\r\nContent-Length: " + std::to_string(asset->body.size()) + "\r\n";
  }
  if (!req.keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  out_ += head;
  // A HEAD answer carries the same headers but, by HTTP's framing, no body.
  if (asset && !req.isHead) out_ += asset->body;
  if (!req.keepAlive) closeAfterOutput_ = true;
}

bool AssetConnection::service(SocketIo& io, bool readable, const Bundle& bundle, std::uint16_t port) {
  if (readable && !peerClosed_) {
    char buf[16384];
    while (parser_.buffered() < kMaxBufferedInput) {
      const SocketIo::Outcome r = io.receive(buf, sizeof buf);
      if (r.kind == SocketIo::Kind::Data) {
        parser_.feed(std::string_view(buf, r.count));
        continue;
      }
      if (r.kind == SocketIo::Kind::Closed) {
        peerClosed_ = true;  // a half-closed client may still read its answers
        break;
      }
      if (r.kind == SocketIo::Kind::WouldBlock) break;
      if (pending() > 0) log::warn("Asset server: client went away before its response was sent: " + r.error);
      return false;
    }
  }
  for (;;) {
    bool limited = false;
    while (!closeAfterOutput_) {
      if (pending() >= kMaxPendingOutput) {
        limited = true;
        break;
      }
      auto req = parser_.next();
      if (!req) break;
      if (req->bad) {
        out_ += "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        closeAfterOutput_ = true;
        break;
      }
      respond(*req, bundle, port);
    }
    while (pending() > 0) {
      const SocketIo::Outcome r = io.send(out_.data() + outOffset_, pending());
      if (r.kind == SocketIo::Kind::Data && r.count > 0) {
        outOffset_ += r.count;
        continue;
      }
      if (r.kind == SocketIo::Kind::WouldBlock) break;
      // The client went away mid-response: its connection ends, the server goes on.
      log::warn(std::string("Asset server: client went away during a response: ") +
                (r.kind == SocketIo::Kind::Failed ? r.error : "connection closed"));
      return false;
    }
    if (pending() == 0) {
      out_.clear();
      outOffset_ = 0;
    } else if (outOffset_ > (1u << 20)) {
      out_.erase(0, outOffset_);
      outOffset_ = 0;
    }
    // Room again after sending: answer the requests that waited for it.
    if (limited && pending() < kMaxPendingOutput) continue;
    break;
  }
  const bool idleAfterClose = peerClosed_ && pending() == 0;
  return !((closeAfterOutput_ && pending() == 0) || idleAfterClose);
}

bool AssetConnection::wantsInput() const {
  return !closeAfterOutput_ && !peerClosed_ && pending() < kMaxPendingOutput && parser_.buffered() < kMaxBufferedInput;
}

}  // namespace veluna::server
