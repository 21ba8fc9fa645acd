#include "app/FreePort.h"

#include <gtest/gtest.h>

using namespace veluna::app;

namespace {

struct FakeNetwork {
  int randomCalls = 0, systemCalls = 0;
  bool rangeFree = false, systemUdpFree = true;
  std::uint16_t nextSystemPort = 41000;

  PortProbe probe() {
    PortProbe p;
    p.randomPort = [this] { return static_cast<std::uint16_t>(15000 + ++randomCalls); };
    p.tcpAndUdpFree = [this](std::uint16_t port) { return rangeFree && port == 15003; };
    p.systemTcpPort = [this]() -> std::optional<std::uint16_t> { ++systemCalls; return nextSystemPort++; };
    p.udpFree = [this](std::uint16_t) { return systemUdpFree; };
    return p;
  }
};

}  // namespace

TEST(FreePort, RandomPortOfTheRangeWhenOneIsFree) {
  FakeNetwork net;
  net.rangeFree = true;
  auto port = chooseFreePort(net.probe());
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(*port, 15003);
  EXPECT_EQ(net.randomCalls, 3);
  EXPECT_EQ(net.systemCalls, 0);
}

TEST(FreePort, TenRandomTriesThenSystemPortsThenFailure) {
  FakeNetwork net;
  auto port = chooseFreePort(net.probe());
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(*port, 41000);
  EXPECT_EQ(net.randomCalls, 10);

  FakeNetwork udpBusy;
  udpBusy.systemUdpFree = false;
  auto none = chooseFreePort(udpBusy.probe());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "failed to find unused port");
  EXPECT_EQ(udpBusy.randomCalls, 10);
  EXPECT_EQ(udpBusy.systemCalls, 10);
}

TEST(FreePort, APortThatCannotBeTakenCountsAsATryAndTheSearchGoesOn) {
  // Every port passes the tests; the taker refuses the first three random ones (another
  // program bound them in between), then all random ones, then the first system port.
  struct Case {
    int refuseRandom;  // random ports refused before one is taken (10: all)
    int refuseSystem;
    std::uint16_t expected;
    int takes;
  };
  for (const Case& c : {Case{3, 0, 15004, 4}, Case{10, 1, 41001, 12}, Case{10, 10, 0, 20}}) {
    FakeNetwork net;
    PortProbe p = net.probe();
    p.tcpAndUdpFree = [](std::uint16_t) { return true; };
    int takes = 0;
    auto port = chooseFreePort(p, [&](std::uint16_t port) {
      ++takes;
      return port >= 41000 ? takes > 10 + c.refuseSystem : takes > c.refuseRandom;
    });
    EXPECT_EQ(takes, c.takes);
    if (c.expected) {
      ASSERT_TRUE(port.ok());
      EXPECT_EQ(*port, c.expected);
    } else {
      ASSERT_FALSE(port.ok());
      EXPECT_EQ(port.error(), "failed to find unused port");
    }
  }
}
