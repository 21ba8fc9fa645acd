#pragma once
// The few URL operations start-up needs. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/Result.h"

namespace veluna::app {

struct Url {
  std::string scheme;                // lower case
  std::string host;                  // as written; IPv6 without brackets
  std::optional<std::uint16_t> port; // none when absent or the scheme's default
  std::string path;                  // from the first "/" after the authority, may be empty
  std::string query;                 // without "?", empty if none
  bool hasQuery = false;
  std::string fragment;
  bool hasFragment = false;
  std::string userinfo;              // without "@"

  // Absolute URLs with an authority ("scheme://host[:port]/...") only.
  static Result<Url> parse(std::string_view text);
  std::string toString() const;
};

std::optional<std::uint16_t> defaultPort(std::string_view scheme);

// The endpoint with scheme, host and port taken from `baseUrl` (no port when the base
// uses its scheme's default); path, query and fragment stay exactly as written.
Result<std::string> rewriteEndpointOrigin(std::string_view endpoint, std::string_view baseUrl);

}  // namespace veluna::app
