#include "server/HttpRequestParser.h"

#include <charconv>
#include <vector>

namespace veluna::server {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Does a comma-separated header value hold `token`?
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<HttpRequest> HttpRequestParser::next() {
  auto broken = [this]() -> std::optional<HttpRequest> {
    if (reportedBroken_) return std::nullopt;
    reportedBroken_ = true;
    HttpRequest bad;
    bad.bad = true;
    bad.keepAlive = false;
    return bad;
  };
  if (state_ == State::Broken) return broken();
  if (state_ != State::Head && !skipBody()) {
    if (state_ == State::Broken) return broken();
    return std::nullopt;
  }
  // Empty lines before a request line are tolerated.
  while (offset_ < buffer_.size() && (buffer_[offset_] == '\r' || buffer_[offset_] == '\n')) {
    if (buffer_[offset_] == '\r' && offset_ + 1 >= buffer_.size()) break;
    ++offset_;
  }
  std::string_view rest(buffer_.data() + offset_, buffer_.size() - offset_);
  std::size_t end = rest.find("\r\n\r\n");
  std::size_t sepLen = 4;
  if (const std::size_t lf = rest.find("\n\n"); lf != std::string_view::npos && lf < end) {
    end = lf;
    sepLen = 2;
  }
  if (end == std::string_view::npos) {
    if (rest.size() > kMaxHeaderBytes) {
      state_ = State::Broken;
      return broken();
    }
    if (offset_ > 0 && offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    return std::nullopt;
  }
  if (end > kMaxHeaderBytes) end = kMaxHeaderBytes + 1;  // judged as too long below
  auto request = parseHead(rest.substr(0, end));
  offset_ += end + sepLen;
  if (!request || request->bad) {
    state_ = State::Broken;
    return broken();
  }
  if (offset_ * 2 > buffer_.size() || offset_ > 65536) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  return request;
}

std::optional<HttpRequest> HttpRequestParser::parseHead(std::string_view head) {
  if (head.size() > kMaxHeaderBytes) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    head.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;

  HttpRequest req;
  const std::string_view requestLine = lines[0];
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  const std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (method.empty() || target.empty() || target.find(' ') != std::string_view::npos) return std::nullopt;
  for (char c : method)
    if (!isTokenChar(c)) return std::nullopt;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  bool http10;
  if (version == "HTTP/1.1") http10 = false;
  else if (version == "HTTP/1.0") http10 = true;
  else return std::nullopt;

  // Absolute form ("http://localhost:1234/x?y"): only its path and query count, and its
  // authority stands for the Host header.
  std::optional<std::string> absoluteAuthority;
  if (target.size() > 7 && (iequals(target.substr(0, 7), "http://") || iequals(target.substr(0, 8), "https://"))) {
    const auto authority = target.find("//") + 2;
    const auto slash = target.find_first_of("/?", authority);
    absoluteAuthority = std::string(target.substr(authority, slash == std::string_view::npos ? slash : slash - authority));
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  req.method = std::string(method);
  req.target = std::string(target);
  req.isHead = method == "HEAD";
  req.keepAlive = !http10;

  std::optional<std::size_t> contentLength;
  bool chunked = false, otherCoding = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') return std::nullopt;  // obsolete folding
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!isTokenChar(c)) return std::nullopt;
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Length")) {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
      if (contentLength && *contentLength != n) return std::nullopt;
      contentLength = n;
    } else if (iequals(name, "Transfer-Encoding")) {
      // Only a final "chunked" gives a request body a length we can find.
      const auto lastComma = value.rfind(',');
      const std::string_view last = trim(lastComma == std::string_view::npos ? value : value.substr(lastComma + 1));
      if (iequals(last, "chunked")) chunked = true;
      else otherCoding = true;
    } else if (iequals(name, "Connection")) {
      if (hasToken(value, "close")) req.keepAlive = false;
      else if (hasToken(value, "keep-alive")) req.keepAlive = true;
    } else if (iequals(name, "Expect")) {
      if (iequals(value, "100-continue") && !http10) req.expectContinue = true;
    } else if (iequals(name, "Host")) {
      if (req.host) return std::nullopt;  // two Host headers: which one would count?
      req.host = std::string(value);
    }
  }
  if (absoluteAuthority) req.host = std::move(absoluteAuthority);
  if (otherCoding || (chunked && contentLength)) return std::nullopt;
  if (chunked) {
    state_ = State::ChunkSize;
  } else if (contentLength && *contentLength > 0) {
    state_ = State::Body;
    remaining_ = *contentLength;
  } else {
    state_ = State::Head;
    req.expectContinue = false;  // nothing to continue with
  }
  return req;
}

bool HttpRequestParser::skipBody() {
  for (;;) {
    std::string_view rest(buffer_.data() + offset_, buffer_.size() - offset_);
    switch (state_) {
      case State::Head:
        return true;
      case State::Broken:
        return false;
      case State::Body:
      case State::ChunkData: {
        const std::size_t take = rest.size() < remaining_ ? rest.size() : remaining_;
        offset_ += take;
        remaining_ -= take;
        if (remaining_ > 0) {
          buffer_.clear();
          offset_ = 0;
          return false;
        }
        state_ = state_ == State::Body ? State::Head : State::ChunkDataEnd;
        break;
      }
      case State::ChunkDataEnd: {
        if (rest.size() < 1) return false;
        if (rest[0] == '\n') {
          offset_ += 1;
        } else if (rest[0] == '\r') {
          if (rest.size() < 2) return false;
          if (rest[1] != '\n') { state_ = State::Broken; return false; }
          offset_ += 2;
        } else {
          state_ = State::Broken;
          return false;
        }
        state_ = State::ChunkSize;
        break;
      }
      case State::ChunkSize: {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
          if (rest.size() > 4096) state_ = State::Broken;
          return false;
        }
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = line.substr(0, line.find(';'));
        line = trim(line);
        std::size_t size = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (line.empty() || ec != std::errc() || p != line.data() + line.size()) {
          state_ = State::Broken;
          return false;
        }
        offset_ += nl + 1;
        if (size == 0) {
          state_ = State::Trailers;
        } else {
          remaining_ = size;
          state_ = State::ChunkData;
        }
        break;
      }
      case State::Trailers: {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
          if (rest.size() > kMaxHeaderBytes) state_ = State::Broken;
          return false;
        }
        const bool empty = nl == 0 || (nl == 1 && rest[0] == '\r');
        offset_ += nl + 1;
        if (empty) state_ = State::Head;
        break;
      }
    }
  }
}

}  // namespace veluna::server
