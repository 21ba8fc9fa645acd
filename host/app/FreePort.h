#pragma once
// Choice of the asset server's TCP port. Main thread, start-up only.
#include <cstdint>
#include <functional>
#include <optional>

#include "log/Result.h"

namespace veluna::app {

inline constexpr std::uint16_t kPortRangeFirst = 15000;
inline constexpr std::uint16_t kPortRangeLast = 24999;

// The system calls the choice is made of; tests replace them.
struct PortProbe {
  std::function<std::uint16_t()> randomPort;                       // uniform in 15000..24999
  std::function<bool(std::uint16_t)> tcpAndUdpFree;                // TCP and UDP, v6 and v4 any-address
  std::function<std::optional<std::uint16_t>()> systemTcpPort;     // bind port 0 (v6, else v4)
  std::function<bool(std::uint16_t)> udpFree;                      // UDP, v6 and v4 any-address
  static PortProbe system();
};

// Takes a port that passed the tests for good: binds the asset server's listening
// sockets on it and keeps them. False when that failed (another program was quicker, or
// holds the port on the loopback address only): the search goes on with the next port.
using PortTaker = std::function<bool(std::uint16_t)>;

// Up to 10 random ports of the range, then up to 10 system-chosen ports that are also
// free for UDP; each port that passes is handed to `take`, and the first one taken is the
// answer, so no other program can bind it between the test and the server's bind.
// Without `take` the port is only tested. Error: "failed to find unused port".
Result<std::uint16_t> chooseFreePort(const PortProbe& probe = PortProbe::system(), const PortTaker& take = {});

}  // namespace veluna::app
