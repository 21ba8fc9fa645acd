#include "app/Url.h"

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/Environment.h"

using veluna::app::rewriteEndpointOrigin;
using veluna::app::Url;

namespace {
const std::string kEndpoint =
    "https://releases.ve-luna.invalid/api/zpr/update/F252F8EA-9A4C-4E58-9BB7-0184EA326F0C/"
    "%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D";
const std::string kPath =
    "/api/zpr/update/F252F8EA-9A4C-4E58-9BB7-0184EA326F0C/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
    "%7B%7Bcurrent_version%7D%7D";
}  // namespace

TEST(EndpointRewrite, ReplacesSchemeHostAndPortOnly) {
  struct Row {
    std::string endpoint, base, expected;
  };
  const Row rows[] = {
      {kEndpoint, "https://prerelease.ve-luna.invalid", "https://prerelease.ve-luna.invalid" + kPath},
      // The base's own path is not taken over.
      {kEndpoint, "https://prerelease.ve-luna.invalid/ignored/path?x=1", "https://prerelease.ve-luna.invalid" + kPath},
      {kEndpoint, "http://127.0.0.1:8443", "http://127.0.0.1:8443" + kPath},
      // The scheme's default port is written as no port at all.
      {kEndpoint, "https://pre.ve-luna.invalid:443/", "https://pre.ve-luna.invalid" + kPath},
      {"https://releases.ve-luna.invalid:8080" + kPath, "https://pre.ve-luna.invalid", "https://pre.ve-luna.invalid" + kPath},
      {"https://releases.ve-luna.invalid:8080" + kPath, "http://pre.ve-luna.invalid:80", "http://pre.ve-luna.invalid" + kPath},
      {kEndpoint, "HTTP://Pre.VE-Luna.invalid:9000", "http://pre.ve-luna.invalid:9000" + kPath},
      {kEndpoint, "http://[::1]:9000", "http://[::1]:9000" + kPath},
      // Query (percent-encoding included) and fragment stay as written.
      {"https://a.invalid/p/%7B%7Bx%7D%7D?q=%20a%2Fb&r#frag", "https://b.invalid:1",
       "https://b.invalid:1/p/%7B%7Bx%7D%7D?q=%20a%2Fb&r#frag"},
      {"https://a.invalid", "https://b.invalid:4443", "https://b.invalid:4443/"},
  };
  for (const Row& row : rows) {
    auto got = rewriteEndpointOrigin(row.endpoint, row.base);
    ASSERT_TRUE(got.ok()) << row.base << ": " << got.error();
    EXPECT_EQ(*got, row.expected) << row.endpoint << " with " << row.base;
  }
}

TEST(EndpointRewrite, PreReleaseSelectedByAnyValueKeepsThePlaceholders) {
  for (const char* value : {"stable", ""}) {
    ASSERT_TRUE(veluna::app::updateChannelSelected(value));
    auto got = rewriteEndpointOrigin(kEndpoint, "https://prerelease.ve-luna.invalid");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "https://prerelease.ve-luna.invalid" + kPath) << value;
  }
}

TEST(EndpointRewrite, InvalidInputsFail) {
  const std::pair<std::string, std::string> rows[] = {
      {kEndpoint, "not a url"},
      {kEndpoint, "https://"},
      {kEndpoint, "https://host:99999"},
      {kEndpoint, "https://host:12ab"},
      {kEndpoint, "/relative/only"},
      {"relative/endpoint", "https://b.invalid"},
      {kEndpoint, "https://[::1"},
  };
  for (const auto& [endpoint, base] : rows) EXPECT_FALSE(rewriteEndpointOrigin(endpoint, base).ok()) << base;
}

TEST(LocalRoot, TextFormHasTheTrailingSlash) {
  EXPECT_EQ(veluna::app::localRootUrl(15123), "http://localhost:15123/");
  auto parsed = Url::parse("http://localhost:15123");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->toString(), "http://localhost:15123/");
  EXPECT_EQ(parsed->port, 15123);
  auto defaultPort = Url::parse("http://localhost:80");
  ASSERT_TRUE(defaultPort.ok());
  EXPECT_EQ(defaultPort->toString(), "http://localhost/");
}
