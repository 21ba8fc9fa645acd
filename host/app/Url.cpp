#include "app/Url.h"

#include <charconv>

namespace veluna::app {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool validScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> Url::parse(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return Error{"invalid character in URL"};
  }
  Url url;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return Error{"relative URL without a base"};
  for (char c : text.substr(0, colon)) url.scheme += lower(c);
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return Error{"URL without an authority"};
  rest.remove_prefix(2);

  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"invalid IPv6 address"};
    url.host = std::string(authority.substr(1, close - 1));
    if (url.host.empty() || url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return Error{"invalid IPv6 address"};
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Error{"invalid port number"};
      portText = after.substr(1);
    }
  } else {
    const auto pc = authority.rfind(':');
    std::string_view host = authority.substr(0, pc);
    if (pc != std::string_view::npos) portText = authority.substr(pc + 1);
    if (host.find_first_of("[]<>^|\\%") != std::string_view::npos) return Error{"invalid domain character"};
    for (char c : host) url.host += lower(c);
  }
  if (url.host.empty()) return Error{"empty host"};
  if (!portText.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (ec != std::errc() || end != portText.data() + portText.size() || value > 65535)
      return Error{"invalid port number"};
    url.port = static_cast<std::uint16_t>(value);
    if (url.port == defaultPort(url.scheme)) url.port.reset();
  }

  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto q = rest.find('?');
  if (q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  url.path = std::string(rest);
  if (url.path.empty() && defaultPort(url.scheme)) url.path = "/";
  return url;
}

std::string Url::toString() const {
  std::string s = scheme + "://";
  if (!userinfo.empty()) s += userinfo + "@";
  s += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port) s += ":" + std::to_string(*port);
  s += path;
  if (hasQuery) s += "?" + query;
  if (hasFragment) s += "#" + fragment;
  return s;
}

Result<std::string> rewriteEndpointOrigin(std::string_view endpoint, std::string_view baseUrl) {
  auto base = Url::parse(baseUrl);
  if (!base) return Error{base.error()};
  auto target = Url::parse(endpoint);
  if (!target) return Error{target.error()};
  target->scheme = base->scheme;
  target->host = base->host;
  // The base's port, or none when it is the scheme's default (Url::parse drops that).
  target->port = base->port;
  if (target->path.empty() && defaultPort(target->scheme)) target->path = "/";
  return target->toString();
}

}  // namespace veluna::app
