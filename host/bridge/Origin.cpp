#include "bridge/Origin.h"

#include <algorithm>
#include <cctype>

namespace veluna::bridge {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::string> originOf(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme = lower(url.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // "http://localhost:1234@elsewhere/" names elsewhere, and browsers read a backslash as a
  // path separator: neither may ever pass for the application's own origin.
  if (authority.find_first_of("@\\") != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;

  std::string portText;
  if (port.empty()) {
    if (scheme == "http" || scheme == "ws") portText = "80";
    else if (scheme == "https" || scheme == "wss") portText = "443";
    else return std::nullopt;
  } else {
    if (!allDigits(port)) return std::nullopt;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (port.size() > 5) return std::nullopt;
    unsigned long value = std::stoul(std::string(port));
    if (value > 65535) return std::nullopt;
    portText = std::to_string(value);
  }
  return scheme + "://" + lower(host) + ":" + portText;
}

bool sameOrigin(std::string_view url, std::string_view origin) {
  auto a = originOf(url);
  auto b = originOf(origin);
  return a && b && *a == *b;
}

}  // namespace veluna::bridge
