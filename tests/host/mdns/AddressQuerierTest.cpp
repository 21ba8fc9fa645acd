// Devices asked at a typed address, driven with a fake clock and a fake network.
#include "discovery/mdns/AddressQuerier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

using namespace veluna::mdns;
using namespace std::chrono_literals;

namespace {

const std::string kType = "_tesconnect._tcp.local.";
const std::string kInstance = "Far Amp._tesconnect._tcp.local.";
const net::Endpoint kDevice{IpAddress::v4(198, 51, 100, 20), 0, 5353};

struct Sent {
  net::Endpoint to;
  UnicastQuery query;
};

struct FakeIo : AddressQuerier::Io {
  std::vector<Sent> sent;
  std::vector<net::Endpoint> endpoints{kDevice};
  std::map<std::string, std::vector<net::Endpoint>> byHost;  // when listed, instead of `endpoints`
  int lookups = 0;
  void send(const net::Endpoint& to, std::span<const uint8_t> packet) override {
    auto parsed = parseMessage(packet);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->message.questions.size(), 1u);
    sent.push_back({to, UnicastQuery{parsed->message.id, parsed->message.questions[0], to}});
  }
  std::vector<net::Endpoint> lookup(const ManualAddress& a, std::string& why) override {
    ++lookups;
    auto it = byHost.find(a.host);
    const auto& found = it == byHost.end() ? endpoints : it->second;
    if (found.empty()) why = "no such host";
    return found;
  }
  std::vector<Sent> take() { return std::exchange(sent, {}); }
};

ResourceRecord rec(const std::string& name, RrType type) {
  ResourceRecord r;
  r.name = Name::fromText(name);
  r.type = static_cast<uint16_t>(type);
  r.ttl = 10;
  return r;
}

class AddressQuerierTest : public ::testing::Test {
 protected:
  FakeIo io;
  TimePoint now{};
  std::vector<BrowseEvent> events;
  AddressQuerierOptions options{.interval = 60s, .retry = 1s, .tries = 3, .missedRounds = 3, .maxInstances = 64,
                                .seed = 7};
  AddressQuerier q{io, kType, [this](const BrowseEvent& e) { events.push_back(e); }, options};

  // The device's legacy answer to `s`, carrying `records`.
  void answer(const Sent& s, std::vector<ResourceRecord> records, IpAddress from = kDevice.address, uint16_t id = 0,
              bool useId = false, uint16_t rcode = 0) {
    Message m;
    m.id = useId ? id : s.query.id;
    m.flags = Message::kFlagResponse | Message::kFlagAuthoritative | rcode;
    m.questions.push_back(s.query.question);
    m.answers = std::move(records);
    q.onDatagram(buildMessage(m), from == kDevice.address ? s.to.address : from, 5353, now);
  }
  void advance(std::chrono::milliseconds by) {
    TimePoint until = now + by;
    while (q.nextWake() <= until) {
      now = std::max(now, q.nextWake());
      q.onTimer(now);
    }
    now = until;
  }
  static bool asks(const Sent& s, const std::string& name, RrType type) {
    return s.query.question.name == Name::fromText(name) && s.query.question.type == static_cast<uint16_t>(type);
  }
  template <typename T>
  std::vector<T> of() {
    std::vector<T> out;
    for (auto& e : events)
      if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
    return out;
  }
  ResourceRecord ptr() {
    auto r = rec(kType, RrType::PTR);
    r.ptr = Name::fromText(kInstance);
    return r;
  }
  ResourceRecord srv() {
    auto r = rec(kInstance, RrType::SRV);
    r.srv = SrvData{0, 0, 8080, Name::fromText("far-amp.local.")};
    return r;
  }
  ResourceRecord txt() {
    auto r = rec(kInstance, RrType::TXT);
    r.txt = {"vendor_id=37", "serial=FAR-1"};
    return r;
  }
  ResourceRecord a() {
    auto r = rec("far-amp.local.", RrType::A);
    r.address = {198, 51, 100, 20};
    return r;
  }
  // One full exchange: the PTR answer carrying everything.
  void answerRound() {
    auto sent = io.take();
    ASSERT_FALSE(sent.empty());
    answer(sent.front(), {ptr(), srv(), txt(), a()});
  }
};

}  // namespace

// An answer that holds only the PTR: SRV and TXT are asked of the same address, then the
// SRV target's addresses; the instance is reported once complete, with its whole entry
// and "by address". Nothing is ever sent to another endpoint.
TEST_F(AddressQuerierTest, AsksForWhatTheAnswerLacks) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  auto first = io.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(asks(first[0], kType, RrType::PTR));
  EXPECT_EQ(first[0].to, kDevice);
  answer(first[0], {ptr()});
  auto second = io.take();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(asks(second[0], kInstance, RrType::SRV));
  EXPECT_TRUE(asks(second[1], kInstance, RrType::TXT));
  answer(second[0], {srv()});
  auto third = io.take();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_TRUE(asks(third[0], "far-amp.local.", RrType::A));
  EXPECT_TRUE(asks(third[1], "far-amp.local.", RrType::AAAA));
  EXPECT_TRUE(of<ServiceResolved>().empty());
  answer(second[1], {txt()});
  answer(third[0], {a()});
  auto resolved = of<ServiceResolved>();
  ASSERT_EQ(resolved.size(), 1u);
  const ResolvedService& s = resolved[0].service;
  EXPECT_EQ(s.fullName, kInstance);
  EXPECT_EQ(s.host, "far-amp.local.");
  EXPECT_EQ(s.port, 8080);
  ASSERT_EQ(s.addresses.size(), 1u);
  EXPECT_EQ(formatScoped(s.addresses[0]), "198.51.100.20");
  EXPECT_EQ(s.properties, (std::vector<TxtProperty>{{"vendor_id", "37"}, {"serial", "FAR-1"}}));
  auto seen = of<ServiceSeenOn>();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].byAddress);
  EXPECT_EQ(seen[0].fullName, kInstance);
  for (const auto& sent : io.sent) EXPECT_EQ(sent.to, kDevice);
}

// Answers that do not match a query sent are dropped: another ID, another source.
TEST_F(AddressQuerierTest, UnmatchedAnswersAreDropped) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  auto sent = io.take();
  ASSERT_EQ(sent.size(), 1u);
  answer(sent[0], {ptr(), srv(), txt(), a()}, kDevice.address, static_cast<uint16_t>(sent[0].query.id + 1), true);
  answer(sent[0], {ptr(), srv(), txt(), a()}, IpAddress::v4(198, 51, 100, 66));
  EXPECT_EQ(q.unmatched(), 2u);
  EXPECT_TRUE(events.empty());
  answer(sent[0], {ptr(), srv(), txt(), a()});
  EXPECT_EQ(of<ServiceResolved>().size(), 1u);
}

// Asked again every round (each answered round reports it again); a query left
// unanswered is sent three times; after three rounds without an answer the instance is
// removed, not before.
TEST_F(AddressQuerierTest, RemovedAfterThreeSilentRounds) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  answerRound();
  advance(60s);
  answerRound();
  EXPECT_EQ(of<ServiceResolved>().size(), 2u);
  advance(60s);  // the first silent round begins
  // Silent from here: each round sends its PTR query three times.
  for (int round = 1; round <= 3; ++round) {
    advance(59s);
    EXPECT_TRUE(of<ServiceRemoved>().empty()) << "round " << round;
    auto sent = io.take();
    EXPECT_EQ(sent.size(), 3u) << "round " << round;
    for (const auto& s : sent) EXPECT_TRUE(asks(s, kType, RrType::PTR));
    advance(1s);
  }
  auto removed = of<ServiceRemoved>();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].fullName, kInstance);
}

// An address taken off the list takes its devices with it; queries stop.
TEST_F(AddressQuerierTest, RemovedAddressRemovesItsDevices) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  answerRound();
  q.setAddresses({}, now);
  ASSERT_EQ(of<ServiceRemoved>().size(), 1u);
  advance(600s);
  EXPECT_TRUE(io.take().empty());
}

// A question whose answer lacks what it asks for is not asked again in that round (it
// went round as fast as the device answered, a new ID each time); the next round asks
// it once more. A query left unanswered is resent by the timer, with its backoff.
TEST_F(AddressQuerierTest, AnAnsweredQuestionIsAskedOnceARound) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  answer(io.take().at(0), {ptr()});
  auto asks1 = io.take();
  ASSERT_EQ(asks1.size(), 2u);  // SRV and TXT
  for (int i = 0; i < 5; ++i) answer(asks1[0], {ptr()});  // says nothing of the SRV, again and again
  answer(asks1[1], {txt()});
  EXPECT_TRUE(io.take().empty());
  advance(59s);  // the answered queries are not resent
  EXPECT_TRUE(io.take().empty());
  advance(1s);
  auto round2 = io.take();
  ASSERT_EQ(round2.size(), 1u);
  EXPECT_TRUE(asks(round2[0], kType, RrType::PTR));
  answer(round2[0], {ptr()});
  auto asks2 = io.take();
  ASSERT_EQ(asks2.size(), 2u);
  EXPECT_TRUE(asks(asks2[0], kInstance, RrType::SRV));
}

// A device that answers every question with new names and never with what was asked: the
// queries of one round stay under the cap, and the next round starts afresh.
TEST_F(AddressQuerierTest, QueriesPerRoundAreCapped) {
  options.maxQueries = 40;
  AddressQuerier capped{io, kType, [this](const BrowseEvent& e) { events.push_back(e); }, options};
  capped.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  size_t total = 0, answered = 0;
  for (int step = 0; step < 200; ++step) {
    auto sent = io.take();
    if (sent.empty()) break;
    total += sent.size();
    for (const auto& s : sent) {
      Message m;
      m.id = s.query.id;
      m.flags = Message::kFlagResponse;
      m.questions.push_back(s.query.question);
      for (int k = 0; k < 8; ++k) {  // eight new instances in every answer
        auto r = rec(kType, RrType::PTR);
        r.ptr = Name::fromText("New " + std::to_string(answered) + "-" + std::to_string(k) + "." + kType);
        m.answers.push_back(r);
      }
      ++answered;
      capped.onDatagram(buildMessage(m), kDevice.address, 5353, now);
    }
  }
  EXPECT_LE(total, 40u);
  EXPECT_GE(total, 30u);  // it did ask for what the instances lacked
  now += 60s;
  capped.onTimer(now);
  EXPECT_EQ(io.take().size(), 1u);  // the next round: the PTR question again
}

// An answer with an error code answers nothing: no report, and the query is sent again.
TEST_F(AddressQuerierTest, AnErrorCodeIsNoAnswer) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  auto sent = io.take();
  ASSERT_EQ(sent.size(), 1u);
  for (uint16_t rcode : {1, 2, 3, 5}) answer(sent[0], {ptr(), srv(), txt(), a()}, kDevice.address, 0, false, rcode);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(q.unmatched(), 4u);
  advance(1s);
  auto again = io.take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].query.id, sent[0].query.id);
}

// What one address answers is capped: 16 addresses per instance, and SRV, TXT and
// addresses over all its instances (each answer naming hundreds of new addresses grew
// the memory without end).
TEST_F(AddressQuerierTest, AddressesAndRecordsPerTargetAreCapped) {
  q.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  std::vector<ResourceRecord> many{ptr(), srv(), txt()};
  for (int i = 0; i < 300; ++i) {
    auto r = a();
    r.address = {10, 0, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1)};
    many.push_back(r);
  }
  answer(io.take().at(0), many);
  auto resolved = of<ServiceResolved>();
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].service.addresses.size(), 16u);
  EXPECT_TRUE(resolved[0].byAddress);

  options.maxRecords = 9;  // three instances' SRV, TXT and one address
  events.clear();
  AddressQuerier small{io, kType, [this](const BrowseEvent& e) { events.push_back(e); }, options};
  io.take();
  small.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  std::vector<ResourceRecord> five;
  for (int i = 0; i < 5; ++i) {
    std::string inst = "Amp " + std::to_string(i) + "." + kType, host = "amp-" + std::to_string(i) + ".local.";
    auto p = rec(kType, RrType::PTR);
    p.ptr = Name::fromText(inst);
    auto sv = rec(inst, RrType::SRV);
    sv.srv = SrvData{0, 0, 80, Name::fromText(host)};
    auto t = rec(inst, RrType::TXT);
    t.txt = {"serial=" + std::to_string(i)};
    auto ad = rec(host, RrType::A);
    ad.address = {198, 51, 100, static_cast<uint8_t>(30 + i)};
    for (auto& r : {p, sv, t, ad}) five.push_back(r);
  }
  const Sent first = io.take().at(0);
  Message m;
  m.id = first.query.id;
  m.flags = Message::kFlagResponse;
  m.questions.push_back(first.query.question);
  m.answers = five;
  small.onDatagram(buildMessage(m), kDevice.address, 5353, now);
  EXPECT_EQ(of<ServiceResolved>().size(), 3u);
}

// Addresses nothing could sensibly be asked at are left out; with none left, or none
// found, the round asks nothing ("no address to ask") and the next round looks again.
TEST_F(AddressQuerierTest, UnusableAddressesAreNotAsked) {
  const net::Endpoint usable6{IpAddress::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}), 0, 5353};
  const std::vector<net::Endpoint> unusable = {
      {IpAddress::v4(0, 0, 0, 0), 0, 5353},
      {IpAddress::v4(255, 255, 255, 255), 0, 5353},
      {IpAddress::v4(224, 0, 0, 251), 0, 5353},
      {IpAddress::v4(239, 1, 2, 3), 0, 5353},
      {IpAddress::v6({}), 0, 5353},
      {IpAddress::v6({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}), 0, 5353},
  };
  struct Case {
    const char* what;
    std::vector<net::Endpoint> found;
    std::vector<net::Endpoint> asked;
  };
  std::vector<Case> cases = {
      {"only unusable ones", unusable, {}},
      {"none found", {}, {}},
      {"one usable among them", unusable, {}},
  };
  cases[2].found.push_back(usable6);
  cases[2].asked = {usable6};
  for (const auto& c : cases) {
    FakeIo fio;
    fio.endpoints = c.found;
    AddressQuerier aq{fio, kType, [](const BrowseEvent&) {}, options};
    aq.setAddresses({parseManualAddress("amp.site.example").value()}, now);
    std::vector<net::Endpoint> to;
    for (const auto& s : fio.take()) to.push_back(s.to);
    EXPECT_EQ(to, c.asked) << c.what;
    const int looked = fio.lookups;
    aq.onTimer(now + 60s);
    EXPECT_EQ(fio.lookups, looked + 1) << c.what;
  }
}

// One device answering at two typed addresses stays reported until neither has it.
TEST_F(AddressQuerierTest, AnInstanceHeldByTwoAddressesGoesWithTheLast) {
  const net::Endpoint other{IpAddress::v4(198, 51, 100, 21), 0, 5353};
  io.byHost["198.51.100.21"] = {other};
  q.setAddresses({parseManualAddress("198.51.100.20").value(), parseManualAddress("198.51.100.21").value()}, now);
  auto sent = io.take();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) answer(s, {ptr(), srv(), txt(), a()});
  EXPECT_EQ(of<ServiceResolved>().size(), 2u);
  q.setAddresses({parseManualAddress("198.51.100.21").value()}, now);
  EXPECT_TRUE(of<ServiceRemoved>().empty());
  q.setAddresses({}, now);
  ASSERT_EQ(of<ServiceRemoved>().size(), 1u);
  EXPECT_TRUE(of<ServiceRemoved>()[0].byAddress);
}

// Goodbyes (TTL 0) and records of another class hold nothing: the instance stays
// unresolved, and what they would have given is asked for.
TEST_F(AddressQuerierTest, GoodbyesAndOtherClassesHoldNothing) {
  struct Case {
    const char* what;
    std::function<void(ResourceRecord&)> spoil;
  };
  const std::vector<Case> cases = {
      {"TTL 0", [](ResourceRecord& r) { r.ttl = 0; }},
      {"class CH", [](ResourceRecord& r) { r.rrclass = 3; }},
  };
  for (const auto& c : cases) {
    FakeIo fio;
    std::vector<BrowseEvent> got;
    AddressQuerier aq{fio, kType, [&](const BrowseEvent& e) { got.push_back(e); }, options};
    aq.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
    auto s = fio.take().at(0);
    auto spoiledSrv = srv(), spoiledA = a();
    c.spoil(spoiledSrv);
    c.spoil(spoiledA);
    Message m;
    m.id = s.query.id;
    m.flags = Message::kFlagResponse;
    m.questions.push_back(s.query.question);
    m.answers = {ptr(), spoiledSrv, txt(), spoiledA};
    aq.onDatagram(buildMessage(m), kDevice.address, 5353, now);
    EXPECT_TRUE(got.empty()) << c.what;
    auto asked = fio.take();
    ASSERT_EQ(asked.size(), 1u) << c.what;
    EXPECT_TRUE(asks(asked[0], kInstance, RrType::SRV)) << c.what;
  }
}

// More instances than the cap in one answer: only the first maxInstances are kept.
TEST_F(AddressQuerierTest, InstancesPerAddressAreCapped) {
  options.maxInstances = 4;
  AddressQuerier capped{io, kType, [this](const BrowseEvent& e) { events.push_back(e); }, options};
  capped.setAddresses({parseManualAddress("198.51.100.20").value()}, now);
  auto s = io.take().at(0);
  Message m;
  m.id = s.query.id;
  m.flags = Message::kFlagResponse;
  m.questions.push_back(s.query.question);
  for (int i = 0; i < 10; ++i) {
    std::string inst = "Amp " + std::to_string(i) + "." + kType;
    auto p = rec(kType, RrType::PTR);
    p.ptr = Name::fromText(inst);
    auto sv = rec(inst, RrType::SRV);
    sv.srv = SrvData{0, 0, 80, Name::fromText("far-amp.local.")};
    auto t = rec(inst, RrType::TXT);
    t.txt = {"serial=" + std::to_string(i)};
    for (auto& r : {p, sv, t}) m.answers.push_back(r);
  }
  m.answers.push_back(a());
  capped.onDatagram(buildMessage(m), kDevice.address, 5353, now);
  EXPECT_EQ(of<ServiceResolved>().size(), 4u);
}

// A link-local address in an answer is good only on the link the typed address was
// reached by: it carries that zone; other addresses carry none.
TEST_F(AddressQuerierTest, LinkLocalAnswersTakeTheZoneOfTheTypedAddress) {
  const net::Endpoint zoned{IpAddress::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 3, 5353};
  io.endpoints = {zoned};
  q.setAddresses({parseManualAddress("fe80::1%3").value()}, now);
  auto s = io.take().at(0);
  EXPECT_EQ(s.to, zoned);
  auto linkLocal = rec("far-amp.local.", RrType::AAAA);
  linkLocal.address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  auto global = rec("far-amp.local.", RrType::AAAA);
  global.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  answer(s, {ptr(), srv(), txt(), linkLocal, global});
  auto resolved = of<ServiceResolved>();
  ASSERT_EQ(resolved.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& x : resolved[0].service.addresses) texts.push_back(formatScoped(x));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"2001:db8::2", "fe80::2%3"}));
}

TEST(ManualAddress, ParsesWhatUsersType) {
  struct Case {
    const char* typed;
    const char* host;  // nullptr: refused
    uint16_t port;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"198.51.100.20", "198.51.100.20", 5353, "198.51.100.20"},
      {"  198.51.100.20:5354 ", "198.51.100.20", 5354, "198.51.100.20:5354"},
      {"Amp-3.Site.example", "amp-3.site.example", 5353, "amp-3.site.example"},
      {"fe80::1%eth0", "fe80::1%eth0", 5353, "[fe80::1%eth0]"},
      {"[2001:db8::7]:5353", "2001:db8::7", 5353, "[2001:db8::7]"},
      {"[2001:db8::7]:80", "2001:db8::7", 80, "[2001:db8::7]:80"},
      {"", nullptr, 0, ""},
      {"amp:0", nullptr, 0, ""},
      {"amp:65536", nullptr, 0, ""},
      {"amp:", nullptr, 0, ""},
      {"amp;rm -rf", nullptr, 0, ""},
      {"a..b", nullptr, 0, ""},
      {"[2001:db8::7", nullptr, 0, ""},
      {"http://amp", nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = parseManualAddress(c.typed);
    if (!c.host) {
      EXPECT_FALSE(r) << c.typed;
      continue;
    }
    ASSERT_TRUE(r) << c.typed << ": " << r.error();
    EXPECT_EQ(r.value().host, c.host);
    EXPECT_EQ(r.value().port, c.port);
    EXPECT_EQ(r.value().text(), c.text);
  }
}
