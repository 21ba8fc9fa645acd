// The free-port probes on the real sockets of Winsock (run under Wine).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "app/FreePort.h"

using namespace veluna::app;

namespace {

// Binds a socket on the any-address and keeps it: Windows lets a socket on the
// any-address share a port with one on a single address, so only this use clashes.
SOCKET holdPort(int family, int type, std::uint16_t port) {
  const SOCKET s = socket(family, type, 0);
  if (s == INVALID_SOCKET) return s;
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

TEST(FreePort, SystemProbeSeesEachKindOfUse) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const PortProbe probe = PortProbe::system();
  struct Row {
    int family, type;
    bool tcpAndUdp, udp;
  };
  const Row rows[] = {
      {AF_INET, SOCK_STREAM, false, true},
      {AF_INET6, SOCK_STREAM, false, true},
      {AF_INET, SOCK_DGRAM, false, false},
      {AF_INET6, SOCK_DGRAM, false, false},
  };
  for (const Row& row : rows) {
    auto port = probe.systemTcpPort();
    ASSERT_TRUE(port);
    const SOCKET s = holdPort(row.family, row.type, *port);
    if (s == INVALID_SOCKET) continue;  // family missing here
    EXPECT_EQ(probe.tcpAndUdpFree(*port), row.tcpAndUdp) << row.family << "/" << row.type;
    EXPECT_EQ(probe.udpFree(*port), row.udp) << row.family << "/" << row.type;
    closesocket(s);
  }
}

TEST(FreePort, ChosenPortIsFreeForTcpAndUdp) {
  auto port = chooseFreePort();
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_GE(*port, kPortRangeFirst);
  EXPECT_LE(*port, kPortRangeLast);
  EXPECT_TRUE(PortProbe::system().tcpAndUdpFree(*port));
}
