// UTF-8 and UTF-16 between the host and Win32/WebView2, through the system's converters.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/Utf8.h"

namespace veluna::platform::win {
namespace {

TEST(Utf8, RoundTripsEveryPlane) {
  const std::string texts[] = {"", "plain", "caf\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80 rack 3",
                               std::string("a\0b", 3)};
  for (const auto& text : texts) EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(widen("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(widen("a\xFF" "b"), std::wstring(L"a\xFFFD" L"b"));
  EXPECT_EQ(narrow(std::wstring(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(narrow(std::wstring(L"\xDC00")), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veluna::platform::win
