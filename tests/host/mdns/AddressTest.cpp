#include "discovery/mdns/Address.h"

#include <gtest/gtest.h>

using namespace veluna::mdns;

namespace {
IpAddress v6(std::initializer_list<uint16_t> groups) {
  std::array<uint8_t, 16> b{};
  int i = 0;
  for (uint16_t g : groups) {
    b[2 * i] = static_cast<uint8_t>(g >> 8);
    b[2 * i + 1] = static_cast<uint8_t>(g);
    ++i;
  }
  return IpAddress::v6(b);
}
}  // namespace

TEST(Address, TextFormsFollowRfc5952) {
  struct Case {
    IpAddress address;
    uint32_t ifindex;
    const char* text;
  };
  Case cases[] = {
      {IpAddress::v4(169, 254, 0, 10), 0, "169.254.0.10"},
      {v6({0xfe80, 0, 0, 0, 0x1a2b, 0, 0, 0xC}), 3, "fe80::1a2b:0:0:c%3"},  // first longest run
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), 0, "2001:db8:0:1:1:1:1:1"},    // one zero group stays
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), 0, "2001:db8::1:0:0:1"},       // equal runs: the first
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), 0, "2001:0:0:1::1"},               // the longer run
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), 0, "::1"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), 0, "::"},
      {v6({0x2001, 0xDB8, 0, 0, 0, 0, 0, 0}), 0, "2001:db8::"},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 12, "fe80::1%12"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatScoped(ScopedAddress{c.address, c.ifindex}), c.text);
}

TEST(Address, LinkLocalIsFe80Slash10) {
  EXPECT_TRUE(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}).isLinkLocalV6());
  EXPECT_TRUE(v6({0xfebf, 0, 0, 0, 0, 0, 0, 1}).isLinkLocalV6());
  EXPECT_FALSE(v6({0xfec0, 0, 0, 0, 0, 0, 0, 1}).isLinkLocalV6());
  EXPECT_FALSE(v6({0xfd00, 0, 0, 0, 0, 0, 0, 1}).isLinkLocalV6());
}

TEST(Address, SameSubnet) {
  EXPECT_TRUE(sameSubnet(IpAddress::v4(169, 254, 9, 1), IpAddress::v4(169, 254, 200, 3), 16));
  EXPECT_FALSE(sameSubnet(IpAddress::v4(169, 253, 9, 1), IpAddress::v4(169, 254, 200, 3), 16));
  EXPECT_TRUE(sameSubnet(IpAddress::v4(10, 0, 0, 129), IpAddress::v4(10, 0, 0, 200), 25));
  EXPECT_FALSE(sameSubnet(IpAddress::v4(10, 0, 0, 127), IpAddress::v4(10, 0, 0, 200), 25));
}
