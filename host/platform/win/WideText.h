#pragma once
// UTF-8 (the host's text) to and from UTF-16 (Win32's and WebView2's). Any thread.
#include <string>
#include <string_view>

namespace veluna::platform::win {

// Malformed input never fails: bytes that are not UTF-8, and unpaired surrogates, each
// become U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

}  // namespace veluna::platform::win
