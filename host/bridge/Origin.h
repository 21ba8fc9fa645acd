#pragma once
// Web origins as the bridge and the window backends compare them: the one check of
// which page may use the bridge. Any thread; no dependencies, so the web-process module
// builds it too.
#include <optional>
#include <string>
#include <string_view>

namespace veluna::bridge {

// "scheme://host:port" in lower case with the port always written (the scheme's default
// when absent); nullopt for anything that is not an absolute URL with a host, and for
// URLs carrying user information, which the application's own pages never do.
std::optional<std::string> originOf(std::string_view url);

// True when `url` has exactly the origin `origin` (itself a URL without path).
bool sameOrigin(std::string_view url, std::string_view origin);

}  // namespace veluna::bridge
