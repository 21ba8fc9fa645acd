// Packets captured from the device simulator (tests/fixtures/mdns/capture.py).
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "discovery/mdns/DnsMessage.h"
#include "discovery/mdns/Querier.h"

using namespace veluna::mdns;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(VE_LUNA_SOURCE_DIR) + "/tests/fixtures/mdns/" + name + ".hex");
  std::string hex;
  in >> hex;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const ResourceRecord* find(const Message& m, RrType type) {
  for (const auto* s : {&m.answers, &m.additionals})
    for (const auto& r : *s)
      if (r.rrType() == type) return &r;
  return nullptr;
}

struct NoTransport : Transport {
  void send(uint32_t, int, std::span<const uint8_t>) override {}
};

}  // namespace

TEST(Fixtures, AnnouncementDecodes) {
  auto wire = fixture("announce");
  ASSERT_FALSE(wire.empty());
  auto parsed = parseMessage(wire);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->skippedRecords, 0u);
  EXPECT_FALSE(parsed->cutShort);
  const Message& m = parsed->message;
  EXPECT_TRUE(m.isResponse());
  const auto* ptr = find(m, RrType::PTR);
  ASSERT_TRUE(ptr);
  EXPECT_EQ(ptr->name.text(), "_tesconnect._tcp.local.");
  EXPECT_EQ(ptr->ptr.text(), "Stage Left Amp._tesconnect._tcp.local.");
  EXPECT_FALSE(ptr->cacheFlush);  // shared record
  const auto* srv = find(m, RrType::SRV);
  ASSERT_TRUE(srv);
  EXPECT_TRUE(srv->cacheFlush);
  EXPECT_EQ(srv->srv.port, 80);
  EXPECT_EQ(srv->srv.target.text(), "amp-dual.local.");
  const auto* txt = find(m, RrType::TXT);
  ASSERT_TRUE(txt);
  EXPECT_THAT(txt->txt, ::testing::ElementsAre("vendor_id=37", "serial=SL-1", "empty=", "flag", "raw=\xff\xfe"));
  const auto* a = find(m, RrType::A);
  const auto* aaaa = find(m, RrType::AAAA);
  ASSERT_TRUE(a && aaaa);
  EXPECT_EQ(formatAddress(IpAddress::v4(a->address[0], a->address[1], a->address[2], a->address[3])), "169.254.1.1");
  EXPECT_EQ(formatAddress(IpAddress::v6(aaaa->address)), "fe80::1:1");
  EXPECT_EQ(a->ttl, 120u);
  // The NSEC records that come along are kept as raw data, not dropped as bad.
  size_t others = 0;
  for (const auto* s : {&m.answers, &m.additionals})
    for (const auto& r : *s) others += r.type == 47;
  EXPECT_EQ(others, 2u);
}

TEST(Fixtures, EveryTruncationOfARealPacketIsHandled) {
  auto wire = fixture("announce");
  auto full = parseMessage(wire);
  ASSERT_TRUE(full);
  size_t total = full->message.answers.size() + full->message.additionals.size();
  for (size_t n = 0; n < wire.size(); ++n) {
    auto parsed = parseMessage(std::span<const uint8_t>(wire.data(), n));
    if (!parsed) continue;
    EXPECT_TRUE(parsed->cutShort) << n;
    EXPECT_LT(parsed->message.answers.size() + parsed->message.additionals.size(), total) << n;
  }
}

TEST(Fixtures, AnnounceReannounceGoodbyeThroughTheQuerier) {
  NoTransport t;
  Querier q(t, QuerierOptions{16384, 1440, 1});
  TimePoint now = TimePoint{} + 1h;
  NetInterface ni;
  ni.index = 2;
  ni.v4.push_back(Prefix{IpAddress::v4(169, 254, 200, 2), 16});
  q.setInterfaces({ni}, now);
  std::vector<BrowseEvent> events;
  q.browse("_tesconnect._tcp.local.", [&](const BrowseEvent& e) { events.push_back(e); }, now);
  auto feed = [&](const std::string& name) {
    auto wire = fixture(name);
    q.onDatagram(Datagram{wire, IpAddress::v4(169, 254, 200, 1), 5353, 2, true, 255}, now);
  };
  auto resolvedPorts = [&] {
    std::vector<int> ports;
    for (auto& e : events)
      if (auto* r = std::get_if<ServiceResolved>(&e)) ports.push_back(r->service.port);
    return ports;
  };
  feed("announce");
  ASSERT_THAT(resolvedPorts(), ::testing::ElementsAre(80));
  // The last report of the instance (a ServiceSeenOn may follow it).
  auto last = std::find_if(events.rbegin(), events.rend(), [](const BrowseEvent& e) {
    return std::holds_alternative<ServiceResolved>(e);
  });
  ASSERT_NE(last, events.rend());
  const auto& first = std::get<ServiceResolved>(*last).service;
  EXPECT_EQ(first.addresses.size(), 2u);
  EXPECT_THAT(first.properties,
              ::testing::ElementsAre(TxtProperty{"vendor_id", "37"}, TxtProperty{"serial", "SL-1"}, TxtProperty{"empty", ""},
                                     TxtProperty{"flag", std::nullopt}, TxtProperty{"raw", "\xff\xfe"}));
  now += 3s;
  feed("reannounce");
  EXPECT_THAT(resolvedPorts(), ::testing::ElementsAre(80, 8081));
  now += 3s;
  feed("goodbye");
  now += 1001ms;
  q.onTimer(now);
  ASSERT_TRUE(std::holds_alternative<ServiceRemoved>(events.back()));
  EXPECT_EQ(std::get<ServiceRemoved>(events.back()).fullName, "Stage Left Amp._tesconnect._tcp.local.");
  EXPECT_THAT(resolvedPorts(), ::testing::ElementsAre(80, 8081));
}
