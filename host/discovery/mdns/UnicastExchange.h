#pragma once
// One question sent by unicast to port 5353 of one address (RFC 6762 §5.5) from an
// ephemeral port, so that the responder answers as to a conventional resolver (§6.7):
// by unicast to that port, with the query's ID and question repeated. An answer counts
// only when it comes from the queried endpoint and repeats that ID and that question.
// Pure functions; any thread.
#include <cstdint>
#include <span>
#include <vector>

#include "discovery/mdns/DnsMessage.h"
#include "discovery/mdns/UnicastNet.h"

namespace veluna::mdns {

struct UnicastQuery {
  uint16_t id = 0;
  Question question;  // class IN, QU bit clear: the answer comes by unicast anyway
  net::Endpoint to;
};

// The wire form: the ID, no flags (a query, no recursion), one question.
std::vector<uint8_t> buildUnicastQuery(const UnicastQuery& query);

// True when `response`, received from `from` and port `fromPort`, answers `query`: a
// response without an error code from the queried address and port, the same ID, and
// exactly the query's question (name compared without case, type and class).
bool answersQuery(const UnicastQuery& query, const Message& response, const IpAddress& from, uint16_t fromPort);

}  // namespace veluna::mdns
