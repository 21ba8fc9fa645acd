// The free-port probes on the real sockets of Linux.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "app/FreePort.h"
#include "app/PortUseSupport.h"

using namespace veluna::app;

using porttest::HeldOn;
using porttest::holdPort;

// Linux refuses the probe's bind to the any-address while any address holds the port, so a
// holder on the loopback alone must be seen.
TEST(FreePort, SystemProbeSeesEachKindOfUse) { porttest::expectProbeSeesEachKindOfUse(HeldOn::Loopback); }

// The real thing: in a network namespace of its own (so nothing else on the machine is
// disturbed), every port of 15000..24999 is taken; start-up must still get a port.
TEST(FreePort, EveryPortOfTheRangeBusyFallsBackToASystemPort) {
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(result[0]);
    auto report = [&](int code, std::uint16_t port) {
      const int msg[2] = {code, port};
      [[maybe_unused]] ssize_t n = write(result[1], msg, sizeof msg);
      _exit(0);
    };
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) report(1, 0);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 10100) report(2, 0);
    std::vector<int> held;
    for (int port = kPortRangeFirst; port <= kPortRangeLast; ++port) {
      // Dual-stack TCP on the IPv6 any-address takes the port for IPv4 too.
      int fd = holdPort(AF_INET6, SOCK_STREAM, static_cast<std::uint16_t>(port), HeldOn::AnyAddress);
      if (fd < 0) fd = holdPort(AF_INET, SOCK_STREAM, static_cast<std::uint16_t>(port), HeldOn::AnyAddress);
      if (fd < 0) report(3, static_cast<std::uint16_t>(port));
      held.push_back(fd);
    }
    auto port = chooseFreePort();
    report(port.ok() ? 0 : 4, port.ok() ? *port : 0);
  }
  close(result[1]);
  int msg[2] = {-1, 0};
  const ssize_t n = read(result[0], msg, sizeof msg);
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof msg));
  if (msg[0] == 1) GTEST_SKIP() << "no network namespace available";
  if (msg[0] == 2) GTEST_SKIP() << "descriptor limit too low to hold 10000 ports";
  ASSERT_NE(msg[0], 3) << "could not take port " << msg[1];
  ASSERT_EQ(msg[0], 0) << "no port found";
  EXPECT_TRUE(msg[1] < kPortRangeFirst || msg[1] > kPortRangeLast) << msg[1];
  EXPECT_GT(msg[1], 0);
}
