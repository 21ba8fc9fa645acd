// The free-port probes on the real sockets of Winsock (run under Wine).
#include <gtest/gtest.h>

#include "app/FreePort.h"
#include "app/PortUseSupport.h"

using namespace veluna::app;

// Windows lets a socket on the any-address share a port with one on a single address, so
// only a holder on the any-address clashes.
TEST(FreePort, SystemProbeSeesEachKindOfUse) { porttest::expectProbeSeesEachKindOfUse(porttest::HeldOn::AnyAddress); }

TEST(FreePort, ChosenPortIsFreeForTcpAndUdp) {
  auto port = chooseFreePort();
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_GE(*port, kPortRangeFirst);
  EXPECT_LE(*port, kPortRangeLast);
  EXPECT_TRUE(PortProbe::system().tcpAndUdpFree(*port));
}
