#include "app/FreePort.h"

#include <random>

#include "app/PortBind.h"

namespace veluna::app {
namespace {

bool freeOn(Transport transport, std::uint16_t port) {
  const BindResult v6 = probeBind(IpFamily::V6, transport, port);
  const BindResult v4 = probeBind(IpFamily::V4, transport, port);
  if (v6 == BindResult::Busy || v4 == BindResult::Busy) return false;
  return v6 == BindResult::Ok || v4 == BindResult::Ok;
}

}  // namespace

PortProbe PortProbe::system() {
  PortProbe p;
  p.randomPort = [] {
    static thread_local std::mt19937 rng{std::random_device{}()};
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(kPortRangeFirst, kPortRangeLast)(rng));
  };
  p.tcpAndUdpFree = [](std::uint16_t port) { return freeOn(Transport::Tcp, port) && freeOn(Transport::Udp, port); };
  p.systemTcpPort = []() -> std::optional<std::uint16_t> {
    std::uint16_t chosen = 0;
    if (probeBind(IpFamily::V6, Transport::Tcp, 0, &chosen) == BindResult::Ok) return chosen;
    if (probeBind(IpFamily::V4, Transport::Tcp, 0, &chosen) == BindResult::Ok) return chosen;
    return std::nullopt;
  };
  p.udpFree = [](std::uint16_t port) { return freeOn(Transport::Udp, port); };
  return p;
}

Result<std::uint16_t> chooseFreePort(const PortProbe& probe, const PortTaker& take) {
  auto taken = [&](std::uint16_t port) { return !take || take(port); };
  for (int i = 0; i < 10; ++i) {
    const std::uint16_t port = probe.randomPort();
    if (probe.tcpAndUdpFree(port) && taken(port)) return port;
  }
  for (int i = 0; i < 10; ++i) {
    const auto port = probe.systemTcpPort();
    if (port && *port != 0 && probe.udpFree(*port) && taken(*port)) return *port;
  }
  return Error{"failed to find unused port"};
}

}  // namespace veluna::app
