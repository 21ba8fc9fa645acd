#include "discovery/mdns/Querier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace veluna::mdns;
using namespace std::chrono_literals;

namespace {

const std::string kType = "_tesconnect._tcp.local.";

struct Sent {
  uint32_t ifindex;
  int family;
  Message message;
  TimePoint at;
};

struct FakeTransport : Transport {
  TimePoint* clock = nullptr;
  std::vector<Sent> sent;
  void send(uint32_t ifindex, int family, std::span<const uint8_t> packet) override {
    auto parsed = parseMessage(packet);
    ASSERT_TRUE(parsed);
    sent.push_back({ifindex, family, parsed->message, *clock});
  }
  std::vector<Sent> take() { return std::exchange(sent, {}); }
};

NetInterface iface(uint32_t index, uint8_t subnet) {
  NetInterface ni;
  ni.index = index;
  ni.name = "veth" + std::to_string(index);
  ni.v4.push_back(Prefix{IpAddress::v4(169, 254, subnet, 1), 24});
  std::array<uint8_t, 16> ll{0xfe, 0x80};
  ll[15] = static_cast<uint8_t>(index);
  ni.v6.push_back(Prefix{IpAddress::v6(ll), 64});
  return ni;
}

ResourceRecord rec(const std::string& name, RrType type, uint32_t ttl, bool flush = false) {
  ResourceRecord r;
  r.name = Name::fromText(name);
  r.type = static_cast<uint16_t>(type);
  r.ttl = ttl;
  r.cacheFlush = flush;
  return r;
}
ResourceRecord ptrRec(const std::string& instance, uint32_t ttl = 4500) {
  auto r = rec(kType, RrType::PTR, ttl);
  r.ptr = Name::fromText(instance + "." + kType);
  return r;
}
ResourceRecord srvRec(const std::string& instance, uint16_t port, const std::string& host, uint32_t ttl = 120) {
  auto r = rec(instance + "." + kType, RrType::SRV, ttl, true);
  r.srv = SrvData{0, 0, port, Name::fromText(host)};
  return r;
}
ResourceRecord txtRec(const std::string& instance, std::vector<std::string> strings, uint32_t ttl = 4500) {
  auto r = rec(instance + "." + kType, RrType::TXT, ttl, true);
  r.txt = std::move(strings);
  return r;
}
ResourceRecord aRec(const std::string& host, uint8_t last, uint32_t ttl = 120, bool flush = true) {
  auto r = rec(host, RrType::A, ttl, flush);
  r.address = {169, 254, 1, last};
  return r;
}
ResourceRecord aaaaRec(const std::string& host, std::array<uint8_t, 16> a, uint32_t ttl = 120) {
  auto r = rec(host, RrType::AAAA, ttl, true);
  r.address = a;
  return r;
}

std::vector<ResourceRecord> device(const std::string& instance, uint16_t port = 80, uint32_t ttl = 120) {
  std::string host = instance + ".local.";
  return {ptrRec(instance, ttl), srvRec(instance, port, host, ttl), txtRec(instance, {"serial=S-" + instance}, ttl),
          aRec(host, 7, ttl)};
}

class QuerierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport.clock = &now;
    querier.setInterfaces({iface(2, 1)}, now);
  }
  void startBrowse() {
    querier.browse(kType, [this](const BrowseEvent& e) { events.push_back(e); }, now);
  }
  // A response from a device on interface 2.
  void receive(std::vector<ResourceRecord> answers, uint32_t ifindex = 2, IpAddress from = IpAddress::v4(169, 254, 1, 7),
               int hop = 255, bool multicast = true, uint16_t port = 5353) {
    Message m;
    m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
    m.answers = std::move(answers);
    deliver(m, ifindex, from, hop, multicast, port);
  }
  void deliver(const Message& m, uint32_t ifindex, IpAddress from, int hop = 255, bool multicast = true,
               uint16_t port = 5353) {
    auto wire = buildMessage(m);
    Datagram d{wire, from, port, ifindex, multicast, hop};
    querier.onDatagram(d, now);
  }
  // Runs the timers up to `until`, one wake at a time.
  void advance(std::chrono::milliseconds by) {
    TimePoint until = now + by;
    while (querier.nextWake() <= until) {
      now = std::max(now, querier.nextWake());
      querier.onTimer(now);
    }
    now = until;
  }
  template <typename T>
  std::vector<T> take() {
    std::vector<T> out;
    for (auto& e : events)
      if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
    return out;
  }
  std::vector<ResolvedService> resolved() {
    std::vector<ResolvedService> out;
    for (auto& e : take<ServiceResolved>()) out.push_back(e.service);
    return out;
  }
  std::vector<std::string> removed() {
    std::vector<std::string> out;
    for (auto& e : take<ServiceRemoved>()) out.push_back(e.fullName);
    return out;
  }
  static bool asks(const Sent& s, const std::string& name, RrType type) {
    for (const auto& q : s.message.questions)
      if (q.name == Name::fromText(name) && q.type == static_cast<uint16_t>(type)) return true;
    return false;
  }

  TimePoint now = TimePoint{} + 10h;
  FakeTransport transport;
  Querier querier{transport, QuerierOptions{16384, 1440, 7}};
  std::vector<BrowseEvent> events;
};

TEST_F(QuerierTest, QueriesFollowTheBackoffScheduleUpToAnHour) {
  TimePoint start = now;
  startBrowse();
  advance(12h);
  auto sent = transport.take();
  std::vector<std::chrono::milliseconds> gaps;
  TimePoint last = start;
  std::vector<TimePoint> unicast;
  for (const auto& s : sent) {
    if (s.family != 4) continue;
    ASSERT_EQ(s.message.questions.size(), 1u);
    EXPECT_TRUE(asks(s, kType, RrType::PTR));
    if (s.message.questions[0].unicastResponse) {
      unicast.push_back(s.at);
      continue;
    }
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(s.at - last));
    last = s.at;
  }
  // One QU question, sent as the browse starts; the schedule is QM from its random start.
  ASSERT_EQ(unicast.size(), 1u);
  EXPECT_EQ(unicast[0], start);
  EXPECT_FALSE(sent[0].message.questions.empty() || !sent[0].message.questions[0].unicastResponse);
  ASSERT_GT(gaps.size(), 14u);
  EXPECT_GE(gaps[0], 20ms);
  EXPECT_LE(gaps[0], 120ms);
  for (size_t i = 1; i < 12; ++i) EXPECT_EQ(gaps[i], std::chrono::milliseconds(1000 << (i - 1))) << i;
  EXPECT_EQ(gaps.back(), 3600s);
  // Every query goes out on both families of the interface.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& s) { return s.family == 6; }), long(gaps.size() + 1));
}

TEST_F(QuerierTest, ReportsOnceResolvedAndAgainOnlyWhenTheMeaningChanges) {
  startBrowse();
  receive(device("amp1", 80));
  ASSERT_EQ(take<SearchStarted>().size(), 1u);
  ASSERT_EQ(take<ServiceFound>().size(), 1u);
  auto r = resolved();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].fullName, "amp1._tesconnect._tcp.local.");
  EXPECT_EQ(r[0].host, "amp1.local.");
  EXPECT_EQ(r[0].port, 80);
  ASSERT_EQ(r[0].addresses.size(), 1u);
  EXPECT_EQ(formatScoped(r[0].addresses[0]), "169.254.1.7");
  EXPECT_EQ(r[0].properties, (std::vector<TxtProperty>{{"serial", "S-amp1"}}));

  now += 5s;
  receive(device("amp1", 80));  // a TTL refresh
  EXPECT_EQ(resolved().size(), 1u);
  now += 5s;
  receive(device("amp1", 8080));  // re-announced on a new port
  r = resolved();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].port, 8080);
  advance(3s);  // the flushed old SRV goes, which changes nothing that is reported
  EXPECT_EQ(resolved().size(), 2u);
  EXPECT_TRUE(removed().empty());
}

TEST_F(QuerierTest, AsksForWhatIsMissingAfterHalfASecond) {
  startBrowse();
  receive({ptrRec("amp1")});
  EXPECT_EQ(take<ServiceFound>().size(), 1u);
  transport.take();
  advance(499ms);
  for (auto& s : transport.take()) EXPECT_FALSE(asks(s, "amp1." + kType, RrType::SRV));
  advance(2ms);
  auto sent = transport.take();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(asks(sent[0], "amp1." + kType, RrType::SRV));
  EXPECT_TRUE(asks(sent[0], "amp1." + kType, RrType::TXT));

  receive({srvRec("amp1", 80, "amp1.local."), txtRec("amp1", {"a=1"})});
  EXPECT_TRUE(resolved().empty());
  transport.take();
  advance(1100ms);  // the retry now asks for the host's addresses
  sent = transport.take();
  bool askedA = false, askedAAAA = false;
  for (auto& s : sent) {
    askedA |= asks(s, "amp1.local.", RrType::A);
    askedAAAA |= asks(s, "amp1.local.", RrType::AAAA);
    EXPECT_FALSE(asks(s, "amp1." + kType, RrType::SRV));
  }
  EXPECT_TRUE(askedA && askedAAAA);
  receive({aRec("amp1.local.", 9)});
  ASSERT_EQ(resolved().size(), 1u);
}

TEST_F(QuerierTest, GoodbyeRemovesOneSecondLaterWithTheReportedName) {
  startBrowse();
  receive(device("Amp v1.2 Rack", 80));
  ASSERT_EQ(resolved().size(), 1u);
  receive({ptrRec("Amp v1.2 Rack", 0)});
  advance(999ms);
  EXPECT_TRUE(removed().empty());
  advance(2ms);
  EXPECT_THAT(removed(), ::testing::ElementsAre("Amp v1.2 Rack._tesconnect._tcp.local."));
}

TEST_F(QuerierTest, RecordsOfInterestAreRefreshedAndExpireWithoutGoodbye) {
  startBrowse();
  receive(device("amp1", 80, 100));
  transport.take();
  advance(79s);
  for (auto& s : transport.take()) EXPECT_FALSE(asks(s, "amp1.local.", RrType::A));
  advance(3s);  // 80 % of 100 s plus at most 2 %
  int refreshes = 0;
  for (auto& s : transport.take()) refreshes += asks(s, "amp1.local.", RrType::A) && s.family == 4;
  EXPECT_EQ(refreshes, 1);
  advance(16s);  // 85, 90 and 95 %
  refreshes = 0;
  for (auto& s : transport.take()) refreshes += asks(s, "amp1.local.", RrType::A) && s.family == 4;
  EXPECT_EQ(refreshes, 3);
  EXPECT_TRUE(removed().empty());
  advance(2s);
  EXPECT_THAT(removed(), ::testing::ElementsAre("amp1._tesconnect._tcp.local."));
  EXPECT_EQ(querier.cacheSize(), 0u);
}

TEST_F(QuerierTest, ManyRecordsEachExpireAtTheirOwnTime) {
  // 300 devices heard at staggered times with TTLs of 10 to 400 s; a third are heard again
  // later with another TTL (longer or shorter: the expiry moves either way) and a few say
  // goodbye. Each is removed within a second of when its last word says, none earlier.
  startBrowse();
  std::mt19937 rng(11);
  std::map<std::string, TimePoint> due;
  const TimePoint start = now;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "amp" + std::to_string(i);
    const auto ttl = std::uniform_int_distribution<uint32_t>(10, 400)(rng);
    now = start + std::chrono::milliseconds(i * 37);
    receive(device(name, 80, ttl));
    due[name + "." + kType] = now + std::chrono::seconds(ttl);
  }
  now = start + 15s;
  for (int i = 0; i < 300; i += 3) {
    const std::string name = "amp" + std::to_string(i);
    const std::string full = name + "." + kType;
    if (due[full] <= now) continue;
    if (i % 30 == 0) {  // a goodbye for every record
      auto bye = device(name, 80, 0);
      receive(bye);
      due[full] = now + 1s;
    } else {
      const auto ttl = std::uniform_int_distribution<uint32_t>(5, 500)(rng);
      receive(device(name, 80, ttl));
      due[full] = now + std::chrono::seconds(ttl);
    }
    now += 3ms;
  }
  events.clear();
  std::map<std::string, TimePoint> gone;
  for (const TimePoint end = start + 600s; now < end;) {
    advance(250ms);
    for (auto& n : removed()) gone.emplace(n, now);
    events.clear();
  }
  ASSERT_EQ(gone.size(), due.size());
  for (const auto& [name, at] : due) {
    EXPECT_GE(gone[name], at) << name;
    EXPECT_LE(gone[name], at + 1250ms) << name;
  }
  EXPECT_EQ(querier.cacheSize(), 0u);
}

TEST_F(QuerierTest, CacheFlushReplacesOldRecordsOfTheSameInterfaceOnly) {
  querier.setInterfaces({iface(2, 1), iface(3, 2)}, now);
  startBrowse();
  receive(device("amp1"));
  receive({aRec("amp1.local.", 50)}, 3, IpAddress::v4(169, 254, 2, 50));
  now += 2s;
  receive({aRec("amp1.local.", 8)});  // flush bit set: the .7 of interface 2 goes
  advance(1100ms);
  auto r = resolved();
  ASSERT_FALSE(r.empty());
  std::vector<std::string> texts;
  for (auto& a : r.back().addresses) texts.push_back(formatScoped(a));
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre("169.254.1.8", "169.254.1.50"));
  // Records received within the last second are kept: a burst of one announcement.
  receive({aRec("amp1.local.", 9)});
  now += 500ms;
  receive({aRec("amp1.local.", 10)});
  advance(1100ms);
  texts.clear();
  auto last = resolved().back();
  for (auto& a : last.addresses) texts.push_back(formatScoped(a));
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre("169.254.1.9", "169.254.1.10", "169.254.1.50"));
}

TEST_F(QuerierTest, OnlyLinkLocalIpv6AddressesGetTheInterfaceAsZone) {
  startBrowse();
  auto recs = device("amp1");
  recs.push_back(aaaaRec("amp1.local.", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
  recs.push_back(aaaaRec("amp1.local.", {0xfd, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
  receive(recs);
  auto r = resolved();
  ASSERT_EQ(r.size(), 1u);  // one report for the whole packet
  std::vector<std::string> texts;
  for (auto& a : r[0].addresses) texts.push_back(formatScoped(a));
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre("169.254.1.7", "fe80::7%2", "fd00::7"));
}

TEST_F(QuerierTest, AnInstanceWithoutAddressesIsRemoved) {
  startBrowse();
  auto recs = device("amp1", 80, 4500);
  recs[3] = aRec("amp1.local.", 7, 10);
  receive(recs);
  ASSERT_EQ(resolved().size(), 1u);
  advance(11s);
  EXPECT_THAT(removed(), ::testing::ElementsAre("amp1._tesconnect._tcp.local."));
  receive({aRec("amp1.local.", 7)});  // back again: reported anew
  EXPECT_EQ(resolved().size(), 2u);
}

TEST_F(QuerierTest, UntrustedDatagramsAreRejectedAndCounted) {
  startBrowse();
  struct Case {
    const char* what;
    uint32_t ifindex;
    IpAddress from;
    int hop;
    bool multicast;
    uint16_t port;
    bool accepted;
  };
  Case cases[] = {
      {"off-link source, hop limit 64", 2, IpAddress::v4(10, 9, 8, 7), 64, true, 5353, false},
      {"off-link source, hop limit unknown", 2, IpAddress::v4(10, 9, 8, 7), -1, true, 5353, false},
      {"off-link unicast even with hop limit 255", 2, IpAddress::v4(10, 9, 8, 7), 255, false, 5353, false},
      {"interface not selected", 9, IpAddress::v4(169, 254, 1, 7), 255, true, 5353, false},
      {"not from port 5353", 2, IpAddress::v4(169, 254, 1, 7), 255, true, 53, false},
      {"off-link multicast with hop limit 255", 2, IpAddress::v4(10, 9, 8, 7), 255, true, 5353, true},
      {"on-link unicast", 2, IpAddress::v4(169, 254, 1, 200), 64, false, 5353, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    std::string name = "dev" + std::to_string(n++);
    receive(device(name), c.ifindex, c.from, c.hop, c.multicast, c.port);
    EXPECT_EQ(resolved().size(), c.accepted ? 1u : 0u);
  }
  const auto& k = querier.counters();
  EXPECT_EQ(k.offLink, 3u);
  EXPECT_EQ(k.unselectedInterface, 1u);
  EXPECT_EQ(k.wrongPort, 1u);
}

TEST_F(QuerierTest, KnownAnswersWithMoreThanHalfTheirTtlSplitOverTruncatedPackets) {
  startBrowse();
  advance(200ms);  // first query sent; later ones at about +1.1, 3.1, 7.1, 15.1, 31.1 and 63.1 s
  std::vector<ResourceRecord> ptrs;
  for (int i = 0; i < 60; ++i) ptrs.push_back(ptrRec("A device with a rather long instance name " + std::to_string(i)));
  ptrs.push_back(ptrRec("short lived", 100));
  receive(ptrs);
  // One round of the browse query: the packets of one instant on IPv4.
  auto round = [&](std::chrono::milliseconds upTo) {
    transport.take();
    advance(upTo);
    std::vector<Sent> v4;
    for (auto& s : transport.take())
      if (s.family == 4 && (s.message.questions.empty() || asks(s, kType, RrType::PTR))) v4.push_back(s);
    return v4;
  };
  auto check = [&](const std::vector<Sent>& v4) {
    std::set<std::string> known;
    EXPECT_FALSE(v4.empty());
    for (size_t i = 0; i < v4.size(); ++i) {
      EXPECT_EQ(v4[i].message.questions.size(), i == 0 ? 1u : 0u);
      EXPECT_EQ(v4[i].message.truncated(), i + 1 < v4.size());  // TC: more known answers follow
      EXPECT_LE(buildMessage(v4[i].message).size(), 1440u);
      for (auto& a : v4[i].message.answers) known.insert(a.ptr.labels().front());
    }
    EXPECT_GT(v4.size(), 1u);
    return known;
  };
  advance(25s);
  auto at31 = check(round(10s));  // "short lived" has 69 s of 100 left
  EXPECT_EQ(at31.size(), 61u);
  EXPECT_TRUE(at31.count("short lived"));
  auto at63 = check(round(32s));  // now 37 s of 100: no longer a known answer
  EXPECT_EQ(at63.size(), 60u);
  EXPECT_FALSE(at63.count("short lived"));
}

TEST_F(QuerierTest, AnotherHostsMatchingQuerySuppressesOurs) {
  startBrowse();
  advance(200ms);  // the first query went out; the next is due at +1 s
  receive({ptrRec("amp1")});
  transport.take();
  advance(500ms);
  transport.take();
  Message theirs;
  theirs.questions.push_back(Question{Name::fromText(kType), 12, kClassIn, false});
  theirs.answers.push_back(ptrRec("amp1"));
  theirs.answers[0].ttl = 4400;
  deliver(theirs, 2, IpAddress::v4(169, 254, 1, 99));
  TimePoint suppressedAt = now;
  advance(1s);
  for (auto& s : transport.take()) EXPECT_FALSE(asks(s, kType, RrType::PTR));
  // A query that lacks one of our known answers does not count.
  advance(std::chrono::duration_cast<std::chrono::milliseconds>(suppressedAt + 1500ms - now));
  theirs.answers.clear();
  deliver(theirs, 2, IpAddress::v4(169, 254, 1, 99));
  advance(1s);
  bool sent = false;
  for (auto& s : transport.take()) sent |= asks(s, kType, RrType::PTR);
  EXPECT_TRUE(sent);
}

TEST_F(QuerierTest, TheCacheIsCappedByEvictingWhatWasHeardLongestAgo) {
  // (TTL, when heard): ten records with long TTLs fill the cache first, then ten with
  // the usual 120 s. The later ones must stay: were the nearest expiry evicted, each of
  // them would go the moment it came, and a flood of long-lived records would keep every
  // real device out of the cache for as long as those live.
  Querier small(transport, QuerierOptions{10, 1440, 3});
  small.setInterfaces({iface(2, 1)}, now);
  auto hear = [&](int i, uint32_t ttl) {
    Message m;
    m.flags = Message::kFlagResponse;
    m.answers.push_back(aRec("h" + std::to_string(i) + ".local.", 1, ttl));
    auto wire = buildMessage(m);
    small.onDatagram(Datagram{wire, IpAddress::v4(169, 254, 1, 7), 5353, 2, true, 255}, now);
  };
  for (int i = 0; i < 10; ++i) hear(i, 4500);
  now += 1s;
  for (int i = 10; i < 20; ++i) hear(i, 120);
  EXPECT_EQ(small.cacheSize(), 10u);
  EXPECT_EQ(small.counters().evicted, 10u);
  // The survivors are the 120 s ones: they expire 120 s from now. Had a 4500 s record
  // survived, the cache would still hold something then.
  now += 121s;
  small.onTimer(now);
  EXPECT_EQ(small.cacheSize(), 0u);
}

TEST_F(QuerierTest, AFloodOfNewNamesNeverPushesOutAReportedDevice) {
  // Cap 40 records (four per device). Three devices are reported, then 2,000 new complete
  // instances arrive, far past the cap: the three stay listed throughout, the cache never
  // holds more than the cap, and a device that comes after the flood is still taken in.
  Querier small(transport, QuerierOptions{40, 1440, 5});
  std::vector<BrowseEvent> seen;
  small.setInterfaces({iface(2, 1)}, now);
  small.browse(kType, [&](const BrowseEvent& e) { seen.push_back(e); }, now);
  auto hear = [&](const std::vector<ResourceRecord>& answers) {
    Message m;
    m.flags = Message::kFlagResponse;
    m.answers = answers;
    auto wire = buildMessage(m);
    small.onDatagram(Datagram{wire, IpAddress::v4(169, 254, 1, 7), 5353, 2, true, 255}, now);
  };
  for (const char* d : {"Real A", "Real B", "Real C"}) hear(device(d));
  size_t most = 0;
  for (int i = 0; i < 2000; ++i) {
    now += 1ms;
    hear(device("flood-" + std::to_string(i), 80, 4500));
    most = std::max(most, small.cacheSize());
    if (i % 100 == 0) small.onTimer(now);
  }
  hear(device("Late D"));
  auto reportedNames = [&](auto pred) {
    std::set<std::string> out;
    for (auto& e : seen) {
      if (auto* r = std::get_if<ServiceResolved>(&e); r && pred(r->service.fullName)) out.insert(r->service.fullName);
    }
    return out;
  };
  std::set<std::string> gone;
  for (auto& e : seen)
    if (auto* r = std::get_if<ServiceRemoved>(&e)) gone.insert(r->fullName);
  auto real = [](const std::string& n) { return n.rfind("Real ", 0) == 0 || n.rfind("Late ", 0) == 0; };
  EXPECT_EQ(reportedNames(real).size(), 4u);
  for (const auto& n : gone) EXPECT_FALSE(real(n)) << n;
  EXPECT_LE(most, 40u);
  EXPECT_GT(small.counters().evicted, 7000u);
}

TEST_F(QuerierTest, InterfacesComingAndGoing) {
  startBrowse();
  receive(device("amp1"));
  advance(10s);
  transport.take();
  TimePoint up = now;
  querier.setInterfaces({iface(2, 1), iface(5, 3)}, now);
  // An interface that comes up is seen by every host on its link at once: its QU question
  // waits with the first QM query for the random start, 20-120 ms later.
  EXPECT_TRUE(transport.take().empty());
  advance(120ms);
  auto sent = transport.take();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](auto& s) { return s.ifindex == 5; }));
  std::vector<bool> unicast;
  for (auto& s : sent)
    if (s.family == 4 && asks(s, kType, RrType::PTR)) unicast.push_back(s.message.questions[0].unicastResponse);
  EXPECT_EQ(unicast, (std::vector<bool>{true, false}));
  EXPECT_GE(sent.front().at, up + 20ms);
  EXPECT_EQ(sent.front().at, sent.back().at);
  querier.setInterfaces({iface(5, 3)}, now);  // the device's interface went away
  EXPECT_THAT(removed(), ::testing::ElementsAre("amp1._tesconnect._tcp.local."));
}

TEST_F(QuerierTest, StopAllEndsEveryBrowse) {
  startBrowse();
  querier.stopAll();
  ASSERT_EQ(take<SearchStopped>().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SearchStopped>(events.back()));
  EXPECT_EQ(querier.nextWake(), TimePoint::max());
}

}  // namespace

// The interfaces an instance was seen on go out with it, and again when they change.
TEST_F(QuerierTest, ReportsTheInterfacesAnInstanceIsSeenOn) {
  querier.setInterfaces({iface(2, 1), iface(3, 2)}, now);
  startBrowse();
  receive(device("amp"), 2);
  auto seen = take<ServiceSeenOn>();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].interfaces, (std::vector<SeenInterface>{{"veth2", "169.254.1.1"}}));
  EXPECT_FALSE(seen[0].byAddress);
  receive(device("amp"), 3, IpAddress::v4(169, 254, 2, 7));
  seen = take<ServiceSeenOn>();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].fullName, "amp." + kType);
  EXPECT_EQ(seen[1].interfaces, (std::vector<SeenInterface>{{"veth2", "169.254.1.1"}, {"veth3", "169.254.2.1"}}));
}
