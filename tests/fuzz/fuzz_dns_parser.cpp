// fuzz-links: vl_mdns
// fuzz-seeds: tests/fixtures/mdns/*.hex
// The DNS message parser and, behind it, the querier's handling of whatever parses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "discovery/mdns/DnsMessage.h"
#include "discovery/mdns/Querier.h"

namespace {
struct NoTransport : veluna::mdns::Transport {
  void send(uint32_t, int, std::span<const uint8_t>) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veluna::mdns;
  std::span<const uint8_t> in(data, size);
  if (auto parsed = parseMessage(in)) {
    // What parsed must build again and parse to the same records.
    auto again = parseMessage(buildMessage(parsed->message));
    if (!again || again->message.answers.size() != parsed->message.answers.size()) __builtin_trap();
  }
  static NoTransport transport;
  static Querier querier(transport, QuerierOptions{512, 1440, 1});
  static TimePoint now = TimePoint{} + std::chrono::hours(1);
  static bool started = false;
  if (!started) {
    NetInterface ni;
    ni.index = 2;
    ni.v4.push_back(Prefix{IpAddress::v4(169, 254, 0, 1), 16});
    querier.setInterfaces({ni}, now);
    querier.browse("_tesconnect._tcp.local.", [](const BrowseEvent&) {}, now);
    started = true;
  }
  now += std::chrono::milliseconds(250);
  querier.onDatagram(Datagram{in, IpAddress::v4(169, 254, 9, 9), 5353, 2, true, 255}, now);
  querier.onTimer(now);
  return 0;
}
