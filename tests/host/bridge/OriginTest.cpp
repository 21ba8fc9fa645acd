#include "bridge/Origin.h"

#include <gtest/gtest.h>

namespace veluna::bridge {
namespace {

// The one check of which page may use the bridge, as the window backends and the
// web-process module ask it: only the application's own origin, compared whole.
TEST(Origin, ComparesSchemeHostAndPortWhole) {
  struct Case {
    const char* url;
    bool same;
  };
  const char* origin = "http://localhost:18234";
  const Case cases[] = {
      {"http://localhost:18234/", true},
      {"http://localhost:18234", true},
      {"http://localhost:18234/index.html?x=1#/update", true},
      {"http://localhost:18234?q", true},
      {"HTTP://LocalHost:18234/", true},         // scheme and host are case-insensitive
      {"http://localhost:018234/", true},        // the same port number
      {"http://localhost:182345/", false},       // longer port
      {"http://localhost:1823/", false},         // prefix of the port
      {"http://localhost:18235/", false},
      {"http://localhost:99999/", false},
      {"http://localhost/", false},              // default port
      {"https://localhost:18234/", false},
      {"http://localhost.evil:18234/", false},
      {"http://localhostx:18234/", false},
      {"http://127.0.0.1:18234/", false},        // same server, other origin
      {"http://[::1]:18234/", false},
      {"http://localhost:18234@evil.example/", false},
      {"http://evil.example#@localhost:18234/", false},
      {"http://user@localhost:18234/", false},
      {"http://localhost:18234\\@evil/", false},
      {"http://evil.example\\.localhost:18234/", false},
      {"http://localhost:18x34/", false},
      {"http://:18234/", false},
      {"//localhost:18234/", false},
      {"localhost:18234", false},
      {"about:blank", false},
      {"", false},
      {"file:///localhost:18234/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(c.url, origin), c.same) << c.url;
}

TEST(Origin, DefaultPortsAndBracketedHosts) {
  struct Case {
    const char* url;
    const char* origin;
    bool same;
  };
  const Case cases[] = {
      {"http://example.test/a", "http://example.test:80", true},
      {"https://example.test:443/a", "https://example.test", true},
      {"https://example.test:80/a", "https://example.test", false},
      {"http://[::1]:5000/x", "http://[::1]:5000", true},
      {"http://[::1]:5001/x", "http://[::1]:5000", false},
      {"http://[::1/x", "http://[::1]:5000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(c.url, c.origin), c.same) << c.url << " vs " << c.origin;
  EXPECT_EQ(originOf("http://[::1]/x"), "http://[::1]:80");
}

}  // namespace
}  // namespace veluna::bridge
