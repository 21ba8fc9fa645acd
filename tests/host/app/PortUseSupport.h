#pragma once
// The free-port system tests' side: real sockets that hold a port, on the BSD sockets
// both platforms share (platform/<os>/sockets/SocketApi.h), and the check that the
// system probe sees each kind of use.
#include <cstdint>

#include <gtest/gtest.h>

#include "SocketApi.h"
#include "app/FreePort.h"

namespace porttest {

namespace sock = veluna::platform::sock;

enum class HeldOn { Loopback, AnyAddress };

// Binds a socket of `family` and `type` to `port` and keeps it; kInvalid when it cannot.
inline sock::Socket holdPort(int family, int type, std::uint16_t port, HeldOn on) {
  const sock::Socket s = sock::open(family, type);
  if (s == sock::kInvalid) return s;
  const bool any = on == HeldOn::AnyAddress;
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = any ? in6addr_any : in6addr_loopback;
    a.sin6_port = htons(port);
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    sock::close(s);
    return sock::kInvalid;
  }
  return s;
}

// A port held by one socket of each kind in turn (TCP or UDP, IPv4 or IPv6, on `on`):
// TCP-and-UDP is never free then, UDP alone only beside a TCP holder.
inline void expectProbeSeesEachKindOfUse(HeldOn on) {
  ASSERT_TRUE(sock::ready());
  const veluna::app::PortProbe probe = veluna::app::PortProbe::system();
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
    // A fresh system-chosen port per row, held by one socket of one kind.
    auto port = probe.systemTcpPort();
    ASSERT_TRUE(port);
    const sock::Socket s = holdPort(row.family, row.type, *port, on);
    if (s == sock::kInvalid) continue;  // family missing here
    EXPECT_EQ(probe.tcpAndUdpFree(*port), row.tcpAndUdp) << row.family << "/" << row.type;
    EXPECT_EQ(probe.udpFree(*port), row.udp) << row.family << "/" << row.type;
    sock::close(s);
  }
}

}  // namespace porttest
