#include "server/LocalAuthority.h"

#include <string>

namespace veluna::server {
namespace {

bool isLocalName(std::string_view name) {
  if (name == "127.0.0.1" || name == "[::1]") return true;
  constexpr std::string_view kLocalhost = "localhost";
  if (name.size() != kLocalhost.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kLocalhost[i]) return false;
  }
  return true;
}

}  // namespace

bool isLocalAuthority(std::string_view host, std::uint16_t port) {
  // The port is after the last ':' outside the brackets of an IPv6 literal.
  const auto bracket = host.rfind(']');
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket))
    return isLocalName(host);
  return isLocalName(host.substr(0, colon)) && host.substr(colon + 1) == std::to_string(port);
}

}  // namespace veluna::server
