#include "platform/Origin.h"

#include <optional>
#include <string>

namespace veluna::platform {
namespace {

struct Parts {
  std::string_view scheme;
  std::string_view host;
  std::string_view port;  // as written, may be empty
};

std::optional<Parts> split(std::string_view uri) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parts p;
  p.scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // "http://localhost:1234@elsewhere/" names elsewhere; never treat it as ours.
  if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
    return std::nullopt;
  std::string_view hostPort = authority;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = hostPort.substr(0, close + 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      p.port = after.substr(1);
    }
  } else {
    const auto c = hostPort.rfind(':');
    p.host = hostPort.substr(0, c);
    if (c != std::string_view::npos) p.port = hostPort.substr(c + 1);
  }
  if (p.host.empty()) return std::nullopt;
  for (char ch : p.port)
    if (ch < '0' || ch > '9') return std::nullopt;
  return p;
}

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

std::string_view effectivePort(const Parts& p) { return p.port.empty() ? defaultPort(p.scheme) : p.port; }

}  // namespace

bool hasOrigin(std::string_view uri, std::string_view origin) {
  const auto u = split(uri);
  const auto o = split(origin);
  if (!u || !o) return false;
  return u->scheme == o->scheme && u->host == o->host && effectivePort(*u) == effectivePort(*o);
}

}  // namespace veluna::platform
