#pragma once
// Text embedded in a script the host runs in the page. Any thread.
#include <string>
#include <string_view>

namespace veluna::platform {

// A double-quoted JavaScript string literal that evaluates to `utf8`. Safe in any
// script context: line terminators (also U+2028/U+2029), quotes, backslashes and "<"
// (so no "</script>" or "<!--") are escaped; malformed UTF-8 becomes U+FFFD.
std::string jsStringLiteral(std::string_view utf8);

}  // namespace veluna::platform
