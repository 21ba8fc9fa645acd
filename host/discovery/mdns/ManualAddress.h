#pragma once
// An address the user typed to reach a device by unicast: an IPv4 address, an IPv6
// address (in brackets when a port follows; "%zone" allowed) or a host name, with an
// optional port (default 5353). Any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "log/Result.h"

namespace veluna::mdns {

struct ManualAddress {
  std::string host;  // without brackets
  uint16_t port = 5353;
  // The canonical text: "host", "host:port", "[v6]:port"; the port only when not 5353.
  std::string text() const;
};

// Parses what the user typed (white space around it ignored); the error says what is wrong.
Result<ManualAddress> parseManualAddress(std::string_view typed);

}  // namespace veluna::mdns
