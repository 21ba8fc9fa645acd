// fuzz-links: vl_mdns
// fuzz-seeds: tests/fixtures/mdns/*.hex
// Unicast answers through the querier by address. The input is a run of answers, each a
// length byte, a byte choosing which query it answers (so the ID, source and question
// match and the records are looked at) and a step of the clock, then the bytes that
// follow the answer's header and question: its records. Whatever comes, what one
// address holds stays within its caps and the queries of a round stay under theirs.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "discovery/mdns/AddressQuerier.h"

namespace {

using namespace veluna::mdns;

struct Io : AddressQuerier::Io {
  std::vector<UnicastQuery> sent;
  size_t sentThisRound = 0;
  Name type = Name::fromText("_tesconnect._tcp.local.");
  std::set<uint16_t> ptrIds;
  void send(const net::Endpoint& to, std::span<const uint8_t> packet) override {
    auto parsed = parseMessage(packet);
    if (!parsed || parsed->message.questions.size() != 1) __builtin_trap();
    const Question& question = parsed->message.questions[0];
    // A round opens with the service type's question under a new ID (a resend keeps its ID).
    if (question.name == type && ptrIds.insert(parsed->message.id).second) sentThisRound = 0;
    sent.push_back(UnicastQuery{parsed->message.id, question, to});
    ++sentThisRound;
  }
  std::vector<net::Endpoint> lookup(const ManualAddress&, std::string&) override {
    return {net::Endpoint{IpAddress::v4(198, 51, 100, 20), 0, 5353},
            net::Endpoint{IpAddress::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 2, 5353}};
  }
};

void appendName(std::vector<uint8_t>& out, const Name& n) {
  auto wire = buildMessage(Message{0, 0, {Question{n, 1, kClassIn, false}}, {}, {}, {}});
  out.insert(out.end(), wire.begin() + 12, wire.end() - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AddressQuerierOptions options;
  options.maxInstances = 8;
  options.maxQueries = 64;
  options.seed = 1;
  Io io;
  AddressQuerier q(
      io, "_tesconnect._tcp.local.",
      [&](const BrowseEvent& e) {
        if (auto* r = std::get_if<ServiceResolved>(&e)) {
          if (r->service.addresses.size() > options.maxAddresses) __builtin_trap();
        }
      },
      options);
  TimePoint now = TimePoint{} + std::chrono::hours(1);
  q.setAddresses({parseManualAddress("amp.site.example").value()}, now);
  size_t at = 0;
  while (at + 3 <= size && !io.sent.empty()) {
    const size_t len = data[at];
    const UnicastQuery& query = io.sent[data[at + 1] % io.sent.size()];
    now += std::chrono::milliseconds(data[at + 2] * 50);
    at += 3;
    const size_t take = std::min(len * 8, size - at);
    std::vector<uint8_t> wire = {static_cast<uint8_t>(query.id >> 8), static_cast<uint8_t>(query.id), 0x84, 0,
                                 0, 1};
    // The counts come from the input, so sections may claim more or fewer records.
    for (size_t i = 0; i < 6; ++i) wire.push_back(take > i ? data[at + i] : 0);
    appendName(wire, query.question.name);
    wire.push_back(static_cast<uint8_t>(query.question.type >> 8));
    wire.push_back(static_cast<uint8_t>(query.question.type));
    wire.push_back(0);
    wire.push_back(1);
    if (take > 6) wire.insert(wire.end(), data + at + 6, data + at + take);
    at += take;
    q.onDatagram(wire, query.to.address, query.to.port, now);
    if (now >= q.nextWake()) q.onTimer(now);
    if (io.sentThisRound > options.maxQueries) __builtin_trap();
    if (io.sent.size() > 4096) break;
  }
  return 0;
}
