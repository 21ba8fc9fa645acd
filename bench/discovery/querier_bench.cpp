// The querier alone on one site-scale burst, as one responder holding every service
// answers a browse: every PTR first (54 a datagram), then each instance's SRV, TXT,
// address and NSEC records, nine instances a datagram, in the order that responder
// sends them. No sockets and no threads: the figure is the querier's own cost per
// instance, from the first datagram to the last report, which bounds how long the last
// instance of a burst waits in the socket.
//
//   build/bench/querier_bench [INSTANCES] [ROUNDS]   (defaults 1000, 15)
//
// Prints the median and the fastest round, in microseconds per instance. Under
// `valgrind --tool=callgrind` with ROUNDS 1 the instruction counts are the steadiest
// figure on a shared machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/mdns/DnsMessage.h"
#include "discovery/mdns/Querier.h"
#include "discovery/mdns/Resolver.h"
#include "discovery/mdns/WorkingMemory.h"

using namespace veluna::mdns;

namespace {

struct NullTransport : Transport {
  void send(uint32_t, int, std::span<const uint8_t>) override {}
};

std::string numbered(const char* format, int i) {
  char text[64];
  std::snprintf(text, sizeof text, format, i);
  return text;
}

ResourceRecord record(const std::string& name, RrType type, uint32_t ttl, bool flush) {
  ResourceRecord r;
  r.name = Name::fromText(name);
  r.type = static_cast<uint16_t>(type);
  r.ttl = ttl;
  r.cacheFlush = flush;
  return r;
}

std::vector<std::vector<uint8_t>> burst(int count) {
  const std::string type = "_tesconnect._tcp.local.";
  std::vector<std::vector<uint8_t>> out;
  Message m;
  m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
  for (int i = 0; i < count; ++i) {
    ResourceRecord ptr = record(type, RrType::PTR, 4500, false);
    ptr.ptr = Name::fromText(numbered("Zc Amp %04d.", i) + type);
    m.answers.push_back(std::move(ptr));
    if (m.answers.size() == 54 || i + 1 == count) {
      out.push_back(buildMessage(m));
      m.answers.clear();
    }
  }
  for (int i = 0; i < count; ++i) {
    const std::string instance = numbered("Zc Amp %04d.", i) + type;
    const std::string host = numbered("zc-amp-%04d.local.", i);
    ResourceRecord a = record(host, RrType::A, 120, true);
    a.address = {169, 254, static_cast<uint8_t>(1 + i / 250), static_cast<uint8_t>(i % 250 + 1)};
    ResourceRecord srv = record(instance, RrType::SRV, 120, true);
    srv.srv.port = 80;
    srv.srv.target = Name::fromText(host);
    ResourceRecord nsec = record(host, static_cast<RrType>(47), 4500, true);
    // Next domain name (the host, uncompressed as raw data) and a window saying AAAA.
    const std::string next = Name::fromText(host).wire;
    nsec.raw.assign(next.begin(), next.end());
    nsec.raw.insert(nsec.raw.end(), {0, 0, 4, 0, 0, 0, 8});
    ResourceRecord txt = record(instance, RrType::TXT, 4500, true);
    txt.txt = {"vendor_id=37", "software_id=1", numbered("serial=Z%05d", i), "firmware_version=1.4.0"};
    for (auto* r : {&a, &srv, &nsec, &txt}) m.additionals.push_back(std::move(*r));
    if (m.additionals.size() == 36 || i + 1 == count) {
      out.push_back(buildMessage(m));
      m.additionals.clear();
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const auto datagrams = burst(count);
  // The heap made ready as the resolver makes it before its first query, so that the
  // first round (ROUNDS 1) is the first burst of a real run.
  prepareWorkingMemory(ResolverOptions{}.workingMemory);
  NetInterface eth{2, "eth0", {{IpAddress::v4(169, 254, 200, 2), 16}}, {}};
  std::vector<double> perInstance;
  for (int r = 0; r < rounds; ++r) {
    NullTransport transport;
    QuerierOptions options;
    options.seed = 1;
    Querier querier(transport, options);
    const TimePoint start = Clock::now();
    querier.setInterfaces({eth}, start);
    size_t resolved = 0;
    std::vector<BrowseEvent> held;  // as the resolver holds a wake's reports
    querier.browse(
        "_tesconnect._tcp.local.",
        [&](BrowseEvent&& e) {
          resolved += std::holds_alternative<ServiceResolved>(e);
          held.push_back(std::move(e));
        },
        start);
    const auto t0 = Clock::now();
    TimePoint now = start + std::chrono::milliseconds(80);
    for (const auto& wire : datagrams) {
      querier.onDatagram(Datagram{wire, IpAddress::v4(169, 254, 200, 1), 5353, 2, false, 255}, now);
      now += std::chrono::microseconds(10);
    }
    const auto t1 = Clock::now();
    if (resolved != static_cast<size_t>(count)) {
      std::fprintf(stderr, "querier_bench: %zu of %d resolved\n", resolved, count);
      return 1;
    }
    perInstance.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / count);
  }
  std::sort(perInstance.begin(), perInstance.end());
  std::printf("querier: %d instances in %zu datagrams: %.2f us per instance (median of %d rounds; fastest %.2f)\n",
              count, datagrams.size(), perInstance[perInstance.size() / 2], rounds, perInstance.front());
  return 0;
}
