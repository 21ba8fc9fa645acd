#pragma once
// The bridge's first gate: is a page address from exactly the application's origin?
// Any thread.
#include <string_view>

namespace veluna::platform {

// True when `uri` has the scheme, host and port of `origin` ("http://localhost:1234"),
// each compared whole. Addresses with user information never match.
bool hasOrigin(std::string_view uri, std::string_view origin);

}  // namespace veluna::platform
