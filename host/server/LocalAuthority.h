#pragma once
// Whether a request's Host names this server: "localhost" (any letter case), "127.0.0.1"
// or "[::1]", alone or with the server's own port. A page under another name that
// resolves to loopback (DNS rebinding) names its own host here, and is not served.
#include <cstdint>
#include <string_view>

namespace veluna::server {

bool isLocalAuthority(std::string_view host, std::uint16_t port);

}  // namespace veluna::server
