// Devices asked at a typed address, driven with a fake clock and a fake network.
#include "discovery/mdns/AddressQuerier.h"

#include <gtest/gtest.h>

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
  void send(const net::Endpoint& to, std::span<const uint8_t> packet) override {
    auto parsed = parseMessage(packet);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->message.questions.size(), 1u);
    sent.push_back({to, UnicastQuery{parsed->message.id, parsed->message.questions[0], to}});
  }
  std::vector<net::Endpoint> lookup(const ManualAddress&, std::string&) override { return endpoints; }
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
              bool useId = false) {
    Message m;
    m.id = useId ? id : s.query.id;
    m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
    m.questions.push_back(s.query.question);
    m.answers = std::move(records);
    q.onDatagram(buildMessage(m), from, 5353, now);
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
