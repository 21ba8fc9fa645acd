#pragma once
// What the WebView2 window lets through between the page and the host, as plain
// decisions on addresses and message texts (WinWindow applies them). Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace veluna::platform::win {

// The text of a bridge call, from one web message: its sender `source` (the posting
// document's address) and the message as JSON. Nothing when the sender is not a document
// of exactly the application origin (frames of other origins, about:blank, data:...), or
// when the message is not a JSON string, which the relay alone posts.
std::optional<std::string> callFromMessage(std::string_view source, std::string_view messageJson,
                                           std::string_view appOrigin);

// Whether the top document may navigate to `uri`: only within the application origin.
// Frames are not asked (they may show device pages of any origin).
bool mayNavigateTop(std::string_view uri, std::string_view appOrigin);

// The JSON form of a text for PostWebMessageAsJson: a JSON string, which the relay
// receives as that text. Bytes that are not UTF-8 become U+FFFD.
std::string messageJson(std::string_view text);

}  // namespace veluna::platform::win
