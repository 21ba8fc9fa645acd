// What the WebView2 window lets through: calls by their sender and form, top-level
// navigations, and the texts it posts to the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/win/PageGate.h"
#include "platform/win/WinRelay.h"

namespace veluna::platform::win {
namespace {

constexpr const char* kOrigin = "http://localhost:1430";

struct MessageCase {
  const char* name;
  const char* source;
  const char* json;
  std::optional<std::string> call;
};

TEST(PageGate, TakesOnlyStringMessagesFromTheApplicationOrigin) {
  const std::string text = R"({"id":1,"cmd":"mdns_browse","args":{}})";
  const std::string asJson = nlohmann::json(text).dump();
  const MessageCase cases[] = {
      {"top document", "http://localhost:1430/", asJson.c_str(), text},
      {"deeper page", "http://localhost:1430/index.html#/devices", asJson.c_str(), text},
      {"upper-case host", "http://LOCALHOST:1430/", asJson.c_str(), text},
      {"other port", "http://localhost:1431/", asJson.c_str(), std::nullopt},
      {"no port", "http://localhost/", asJson.c_str(), std::nullopt},
      {"https", "https://localhost:1430/", asJson.c_str(), std::nullopt},
      {"device frame", "http://169.254.10.20/index.html", asJson.c_str(), std::nullopt},
      {"look-alike host", "http://localhost.example:1430/", asJson.c_str(), std::nullopt},
      {"user information", "http://localhost:1430@169.254.10.20/", asJson.c_str(), std::nullopt},
      {"backslash authority", "http://localhost:1430\\@169.254.10.20/", asJson.c_str(), std::nullopt},
      {"blank document", "about:blank", asJson.c_str(), std::nullopt},
      {"data document", "data:text/html,<p>x</p>", asJson.c_str(), std::nullopt},
      {"no source", "", asJson.c_str(), std::nullopt},
      {"object message", "http://localhost:1430/", R"({"id":1,"cmd":"mdns_browse"})", std::nullopt},
      {"number message", "http://localhost:1430/", "42", std::nullopt},
      {"null message", "http://localhost:1430/", "null", std::nullopt},
      {"malformed JSON", "http://localhost:1430/", R"("unterminated)", std::nullopt},
      {"lone surrogate escape", "http://localhost:1430/", R"("\ud800")", std::nullopt},
      {"empty string", "http://localhost:1430/", R"("")", std::string()},
      {"escapes decoded", "http://localhost:1430/", R"("a\"b\\c\u00e9\ud83d\ude00")",
       std::string("a\"b\\c\xC3\xA9\xF0\x9F\x98\x80")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callFromMessage(c.source, c.json, kOrigin), c.call) << c.name;
  }
}

TEST(PageGate, TopDocumentStaysInTheApplicationOrigin) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"http://localhost:1430/", true},
      {"http://localhost:1430/index.html?x=1", true},
      {"http://localhost:1431/", false},
      {"http://169.254.10.20/", false},
      {"https://localhost:1430/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"file:///C:/Windows/win.ini", false},
      {"http://user@localhost:1430/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mayNavigateTop(c.uri, kOrigin), c.allowed) << c.uri;
}

TEST(PageGate, PostedTextsArriveUnchangedAsJsonStrings) {
  const std::string texts[] = {
      R"({"kind":"answer","id":3,"ok":true,"value":"x"})",
      "b12:  AAEC/w==",
      "line\nbreak\u2028and\u2029separators</script><!--",
      std::string("nul\0byte", 8),
      "",
  };
  for (const auto& text : texts) {
    const nlohmann::json back = nlohmann::json::parse(messageJson(text));
    ASSERT_TRUE(back.is_string()) << text;
    EXPECT_EQ(back.get<std::string>(), text);
  }
  // Not UTF-8: still one JSON string, the bad byte replaced.
  const nlohmann::json bad = nlohmann::json::parse(messageJson("a\xFF" "b"));
  EXPECT_EQ(bad.get<std::string>(), "a\xEF\xBF\xBD" "b");
}

TEST(Relay, NamesTheOriginAsAStringLiteralAndActsOnlyInTheTopDocument) {
  const std::string script = relayScript("http://localhost:1430");
  EXPECT_NE(script.find("const origin = \"http://localhost:1430\";"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top || location.origin !== origin"), std::string::npos);
  // An origin can never close the literal and run as code.
  const std::string hostile = relayScript("x\";alert(1);//");
  EXPECT_NE(hostile.find(R"(const origin = "x\";alert(1);//";)"), std::string::npos);
}

}  // namespace
}  // namespace veluna::platform::win
