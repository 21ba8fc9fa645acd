#include "platform/Origin.h"

#include <gtest/gtest.h>

namespace veluna::platform {
namespace {

struct Case {
  const char* uri;
  bool same;
};

TEST(HasOrigin, ComparesSchemeHostAndPortWhole) {
  const char* origin = "http://localhost:18234";
  const Case cases[] = {
      {"http://localhost:18234/", true},
      {"http://localhost:18234", true},
      {"http://localhost:18234/index.html?x=1#/update", true},
      {"http://localhost:18234?q", true},
      {"http://localhost:182345/", false},   // longer port
      {"http://localhost:1823/", false},     // prefix of the port
      {"http://localhost:18235/", false},
      {"http://localhost/", false},          // default port
      {"https://localhost:18234/", false},
      {"http://localhost.evil:18234/", false},
      {"http://localhostx:18234/", false},
      {"http://127.0.0.1:18234/", false},    // same server, other origin
      {"http://[::1]:18234/", false},
      {"http://localhost:18234@evil.example/", false},
      {"http://evil.example#@localhost:18234/", false},
      {"http://user@localhost:18234/", false},
      {"http://localhost:18234\\@evil/", false},
      {"http://localhost:18x34/", false},
      {"localhost:18234", false},
      {"about:blank", false},
      {"", false},
      {"file:///localhost:18234/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasOrigin(c.uri, origin), c.same) << c.uri;
}

TEST(HasOrigin, DefaultPortsAreTheSameOrigin) {
  EXPECT_TRUE(hasOrigin("http://example.test/a", "http://example.test:80"));
  EXPECT_TRUE(hasOrigin("https://example.test:443/a", "https://example.test"));
  EXPECT_FALSE(hasOrigin("https://example.test:80/a", "https://example.test"));
}

TEST(HasOrigin, BracketedIpv6Hosts) {
  EXPECT_TRUE(hasOrigin("http://[::1]:5000/x", "http://[::1]:5000"));
  EXPECT_FALSE(hasOrigin("http://[::1]:5001/x", "http://[::1]:5000"));
  EXPECT_FALSE(hasOrigin("http://[::1/x", "http://[::1]:5000"));
}

}  // namespace
}  // namespace veluna::platform
