// The unicast exchange with one address: legacy unicast from an ephemeral port, and an
// answer taken only when its source, ID and question match the query.
#include "discovery/mdns/UnicastExchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "discovery/mdns/Net.h"
#include "discovery/mdns/UnicastNet.h"

using namespace veluna::mdns;

namespace {

const IpAddress kLoopback = IpAddress::v4(127, 0, 0, 1);

Question ptrQuestion() {
  return Question{Name::fromText("_tesconnect._tcp.local."), static_cast<uint16_t>(RrType::PTR), kClassIn, false};
}

std::optional<net::Received> receiveWithin(net::Handle h, std::vector<uint8_t>& buffer, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    std::vector<bool> ready;
    net::waitReadable({h}, ready, 200);
    if (auto r = net::receive(h, buffer)) return r;
  }
  return std::nullopt;
}

}  // namespace

// A responder stands in on a loopback port: it sees the query come from an ephemeral
// port (never 5353) with the ID and one question without the QU bit, as a conventional
// resolver's query; its answer to that port is read back by the querying socket.
TEST(UnicastExchange, LegacyQueryFromAnEphemeralPort) {
  auto responder = net::openUnicastSocket(4);
  auto querier = net::openUnicastSocket(4);
  ASSERT_TRUE(responder) << responder.error();
  ASSERT_TRUE(querier) << querier.error();
  uint16_t ours = net::localPort(querier.value());
  EXPECT_NE(ours, 0);
  EXPECT_NE(ours, 5353);

  UnicastQuery q{0x5a17, ptrQuestion(), net::Endpoint{kLoopback, 0, net::localPort(responder.value())}};
  ASSERT_TRUE(net::sendTo(querier.value(), q.to, buildUnicastQuery(q)));

  std::vector<uint8_t> buffer(kMaxPacket + 1);
  auto got = receiveWithin(responder.value(), buffer, 5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sourcePort, ours);
  auto parsed = parseMessage(std::span<const uint8_t>(buffer.data(), got->size));
  ASSERT_TRUE(parsed);
  const Message& m = parsed->message;
  EXPECT_EQ(m.id, 0x5a17);
  EXPECT_FALSE(m.isResponse());
  ASSERT_EQ(m.questions.size(), 1u);
  EXPECT_FALSE(m.questions[0].unicastResponse);
  EXPECT_EQ(m.questions[0].name, ptrQuestion().name);
  EXPECT_TRUE(m.answers.empty());

  // The legacy answer (RFC 6762 §6.7): same ID, the question repeated, to the source port.
  Message answer;
  answer.id = m.id;
  answer.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
  answer.questions = m.questions;
  ResourceRecord ptr;
  ptr.name = ptrQuestion().name;
  ptr.type = static_cast<uint16_t>(RrType::PTR);
  ptr.ttl = 10;
  ptr.ptr = Name::fromText("Amp._tesconnect._tcp.local.");
  answer.answers.push_back(ptr);
  ASSERT_TRUE(net::sendTo(responder.value(), net::Endpoint{kLoopback, 0, got->sourcePort}, buildMessage(answer)));
  auto back = receiveWithin(querier.value(), buffer, 5000);
  ASSERT_TRUE(back);
  auto reply = parseMessage(std::span<const uint8_t>(buffer.data(), back->size));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(answersQuery(q, reply->message, back->source, back->sourcePort));

  net::closeHandle(responder.value());
  net::closeHandle(querier.value());
}

TEST(UnicastExchange, AnswerMatchedToItsQuery) {
  const net::Endpoint to{IpAddress::v4(198, 51, 100, 20), 0, 5353};
  const UnicastQuery q{0x1234, ptrQuestion(), to};
  auto good = [&] {
    Message m;
    m.id = q.id;
    m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
    m.questions.push_back(q.question);
    return m;
  };
  struct Case {
    const char* what;
    std::function<void(Message&)> change;
    IpAddress from;
    uint16_t port;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the answer itself", [](Message&) {}, to.address, 5353, true},
      {"the name in other case", [](Message& m) { m.questions[0].name = Name::fromText("_TESCONNECT._tcp.LOCAL."); },
       to.address, 5353, true},
      {"another ID", [](Message& m) { m.id = 0x1235; }, to.address, 5353, false},
      {"another name", [](Message& m) { m.questions[0].name = Name::fromText("_other._tcp.local."); }, to.address, 5353,
       false},
      {"another type", [](Message& m) { m.questions[0].type = static_cast<uint16_t>(RrType::SRV); }, to.address, 5353,
       false},
      {"another class", [](Message& m) { m.questions[0].qclass = 3; }, to.address, 5353, false},
      {"no question (a multicast-style answer)", [](Message& m) { m.questions.clear(); }, to.address, 5353, false},
      {"two questions", [&](Message& m) { m.questions.push_back(q.question); }, to.address, 5353, false},
      {"a query, not a response", [](Message& m) { m.flags = 0; }, to.address, 5353, false},
      {"another opcode", [](Message& m) { m.flags |= 0x2800; }, to.address, 5353, false},
      {"from another address", [](Message&) {}, IpAddress::v4(198, 51, 100, 21), 5353, false},
      {"from another port", [](Message&) {}, to.address, 5354, false},
  };
  for (const auto& c : cases) {
    Message m = good();
    c.change(m);
    // Through the wire form, as it arrives.
    auto parsed = parseMessage(buildMessage(m));
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_EQ(answersQuery(q, parsed->message, c.from, c.port), c.taken) << c.what;
  }
}
