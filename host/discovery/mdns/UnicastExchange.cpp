/*
 * Builds the single-question DNS query sent to one endpoint and decides whether a received message
 * is its answer.
 */
#include "discovery/mdns/UnicastExchange.h"

namespace veluna::mdns {

std::vector<uint8_t> buildUnicastQuery(const UnicastQuery& query) {
  Message m;
  m.id = query.id;
  Question q = query.question;
  // The caller's class and unicast-response bit are overwritten; answersQuery() therefore compares
  // with kClassIn, not with the caller's class.
  q.qclass = kClassIn;
  q.unicastResponse = false;
  m.questions.push_back(std::move(q));
  return buildMessage(m);
}

bool answersQuery(const UnicastQuery& query, const Message& response, const IpAddress& from, uint16_t fromPort) {
  constexpr uint16_t kOpcodeMask = 0x7800;
  // Flags 0x8400 pass both masks; 0x8403 has response code 3 and is refused.
  constexpr uint16_t kRcodeMask = 0x000F;
  // An error (a refusal, a server failure) answers nothing: the query is sent again.
  if (!response.isResponse() || (response.flags & (kOpcodeMask | kRcodeMask)) != 0) return false;
  if (from != query.to.address || fromPort != query.to.port) return false;
  if (response.id != query.id || response.questions.size() != 1) return false;
  const Question& q = response.questions.front();
  return q.name == query.question.name && q.type == query.question.type && q.qclass == kClassIn;
}

}  // namespace veluna::mdns
