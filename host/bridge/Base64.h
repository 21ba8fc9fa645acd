#pragma once
// Standard Base64 (RFC 4648, with padding) for file bytes on their way to the page.
// Any thread.
#include <string>
#include <string_view>

namespace veluna::bridge {

// Appends the encoding of `bytes` to `out`.
void appendBase64(std::string& out, std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace veluna::bridge
