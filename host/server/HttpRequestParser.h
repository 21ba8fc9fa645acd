#pragma once
// Incremental HTTP/1.x request reader for the asset server: request line, headers and
// the framing of a body (which is read and dropped). One connection, one thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veluna::server {

struct HttpRequest {
  std::string method;
  std::string target;   // origin-form; an absolute-form target is cut down to its path
  // The authority the client names: an absolute-form target's, else the Host header's
  // value; none when neither is there.
  std::optional<std::string> host;
  bool keepAlive = true;
  bool expectContinue = false;
  bool isHead = false;
  bool bad = false;     // malformed: answer 400 and close
};

class HttpRequestParser {
 public:
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete request, if its head has arrived. Its body (if any) is skipped
  // as it arrives, before the request after it is read.
  std::optional<HttpRequest> next();
  std::size_t buffered() const { return buffer_.size() - offset_; }

 private:
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Broken };
  bool skipBody();  // false while more input is needed
  std::optional<HttpRequest> parseHead(std::string_view head);

  std::string buffer_;
  std::size_t offset_ = 0;
  State state_ = State::Head;
  std::size_t remaining_ = 0;
  bool reportedBroken_ = false;
};

}  // namespace veluna::server
