#include "discovery/mdns/AddressQuerier.h"

#include <algorithm>

#include "log/Log.h"

namespace veluna::mdns {
namespace {

// Nothing that a unicast query could sensibly go to: the unspecified, broadcast and
// multicast addresses.
bool usable(const net::Endpoint& e) {
  const auto& b = e.address.bytes;
  if (e.address.family == 4) {
    bool zero = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
    return !zero && !broadcast && (b[0] & 0xF0) != 0xE0;
  }
  bool zero = std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
  return !zero && b[0] != 0xFF;
}

}  // namespace

AddressQuerier::AddressQuerier(Io& io, const std::string& serviceType, EventFn events, AddressQuerierOptions options)
    : io_(io),
      type_(Name::fromText(serviceType)),
      events_(std::move(events)),
      options_(options),
      rng_(options.seed ? options.seed : std::random_device{}()) {}

void AddressQuerier::setAddresses(const std::vector<ManualAddress>& addresses, TimePoint now) {
  std::set<std::string> wanted;
  for (const auto& a : addresses) wanted.insert(a.text());
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    std::string key = it->first;
    auto instances = std::move(it->second.instances);
    it = targets_.erase(it);
    for (auto& [k, inst] : instances) remove(key, inst);
  }
  for (const auto& a : addresses) {
    if (io_.stopping()) return;
    auto [it, added] = targets_.try_emplace(a.text());
    if (!added) continue;
    it->second.address = a;
    startRound(it->second, now);
  }
}

void AddressQuerier::startRound(Target& t, TimePoint now) {
  t.pending.clear();
  t.asked.clear();
  t.queries = 0;
  t.records = 0;
  t.nextRound = now + options_.interval;
  for (auto& [k, inst] : t.instances) {
    inst.seenThisRound = false;
    inst.reportedThisRound = false;
    inst.srv.reset();
    inst.txt.reset();
    inst.addresses.clear();
  }
  std::string why;
  auto endpoints = io_.lookup(t.address, why);
  endpoints.erase(std::remove_if(endpoints.begin(), endpoints.end(), [](const auto& e) { return !usable(e); }),
                  endpoints.end());
  if (endpoints.empty()) {
    log::debug("mDNS: " + t.address.text() + ": no address to ask" + (why.empty() ? "" : ": " + why));
    return;
  }
  for (const auto& e : endpoints) ask(t, e, type_, RrType::PTR, now);
}

void AddressQuerier::endRound(const std::string& targetKey, Target& t) {
  for (auto it = t.instances.begin(); it != t.instances.end();) {
    Instance& inst = it->second;
    inst.missed = inst.seenThisRound ? 0 : inst.missed + 1;
    if (inst.missed < options_.missedRounds) {
      ++it;
      continue;
    }
    Instance gone = std::move(inst);
    it = t.instances.erase(it);
    remove(targetKey, gone);
  }
}

bool AddressQuerier::heldElsewhere(const std::string& targetKey, const std::string& instanceKey) const {
  for (const auto& [k, t] : targets_) {
    if (k == targetKey) continue;
    auto it = t.instances.find(instanceKey);
    if (it != t.instances.end() && it->second.reported) return true;
  }
  return false;
}

void AddressQuerier::remove(const std::string& targetKey, Instance& inst) {
  if (!inst.reported || heldElsewhere(targetKey, inst.name.key())) return;
  events_(ServiceRemoved{type_.text(), inst.name.text(), true});
}

void AddressQuerier::ask(Target& t, const net::Endpoint& to, const Name& name, RrType type, TimePoint now) {
  auto t16 = static_cast<uint16_t>(type);
  // Once a round: asked again at once, a question whose answer lacks what it asks for
  // went round as fast as the device answered, a new ID each time.
  if (t.queries >= options_.maxQueries || !t.asked.emplace(to, name.key(), t16).second) return;
  ++t.queries;
  Pending p;
  p.query.id = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(rng_));
  p.query.question = Question{name, t16, kClassIn, false};
  p.query.to = to;
  p.resendAt = now + options_.retry;
  io_.send(to, buildUnicastQuery(p.query));
  t.pending.push_back(std::move(p));
}

void AddressQuerier::onDatagram(std::span<const uint8_t> data, const IpAddress& from, uint16_t fromPort,
                                TimePoint now) {
  auto parsed = parseMessage(data);
  if (!parsed) {
    ++unmatched_;
    return;
  }
  const Message& m = parsed->message;
  for (auto& [key, t] : targets_) {
    auto p = std::find_if(t.pending.begin(), t.pending.end(),
                          [&](const Pending& q) { return answersQuery(q.query, m, from, fromPort); });
    if (p == t.pending.end()) continue;
    net::Endpoint endpoint = p->query.to;
    t.pending.erase(p);
    absorb(t, endpoint, m, now);
    return;
  }
  ++unmatched_;
}

void AddressQuerier::absorb(Target& t, const net::Endpoint& from, const Message& m, TimePoint now) {
  std::vector<const ResourceRecord*> records;
  for (const auto* section : {&m.answers, &m.additionals})
    for (const auto& r : *section)
      if (r.rrclass == kClassIn && r.ttl > 0) records.push_back(&r);
  for (const auto* r : records) {
    if (r->rrType() != RrType::PTR || !(r->name == type_)) continue;
    std::string key = r->ptr.key();
    auto it = t.instances.find(key);
    if (it == t.instances.end()) {
      if (t.instances.size() >= options_.maxInstances) continue;
      it = t.instances.emplace(key, Instance{}).first;
      it->second.name = r->ptr;
    }
    it->second.seenThisRound = true;
  }
  // What one address holds is capped per instance and over all of them: answers that
  // named hundreds of new addresses each grew the memory without end.
  const auto room = [&] { return t.records < options_.maxRecords; };
  for (auto& [key, inst] : t.instances) {
    for (const auto* r : records) {
      if (r->rrType() == RrType::SRV && r->name == inst.name && (inst.srv || room())) {
        if (!inst.srv) ++t.records;
        inst.srv = r->srv;
      }
      if (r->rrType() == RrType::TXT && r->name == inst.name && (inst.txt || room())) {
        if (!inst.txt) ++t.records;
        inst.txt = r->txt;
      }
    }
    if (!inst.srv) continue;
    for (const auto* r : records) {
      if ((r->rrType() != RrType::A && r->rrType() != RrType::AAAA) || !(r->name == inst.srv->target)) continue;
      if (inst.addresses.size() >= options_.maxAddresses || !room()) break;
      ScopedAddress a;
      a.address.family = r->rrType() == RrType::A ? 4 : 6;
      a.address.bytes = r->address;
      if (a.address.family == 4) std::fill(a.address.bytes.begin() + 4, a.address.bytes.end(), 0);
      // A link-local address is only good on the link the typed address was reached by.
      a.ifindex = a.address.isLinkLocalV6() ? from.scope : 0;
      if (inst.addresses.insert(a).second) ++t.records;
    }
  }
  for (auto& [key, inst] : t.instances) {
    if (!inst.seenThisRound || inst.reportedThisRound) continue;
    if (inst.srv && inst.txt && !inst.addresses.empty()) {
      ResolvedService s{inst.name.text(), inst.srv->target.text(), inst.srv->port,
                        std::vector<ScopedAddress>(inst.addresses.begin(), inst.addresses.end()),
                        txtProperties(*inst.txt)};
      inst.reported = inst.reportedThisRound = true;
      events_(ServiceResolved{std::move(s), true});
      events_(ServiceSeenOn{inst.name.text(), {}, true});
      continue;
    }
    // RFC 6763 §12: what the answer left out is asked for directly, of the same address.
    if (!inst.srv) ask(t, from, inst.name, RrType::SRV, now);
    if (!inst.txt) ask(t, from, inst.name, RrType::TXT, now);
    if (inst.srv && inst.addresses.empty()) {
      ask(t, from, inst.srv->target, RrType::A, now);
      ask(t, from, inst.srv->target, RrType::AAAA, now);
    }
  }
}

void AddressQuerier::onTimer(TimePoint now) {
  for (auto& [key, t] : targets_) {
    if (io_.stopping()) return;  // a host name's lookup may have taken its deadline
    if (now >= t.nextRound) {
      endRound(key, t);
      startRound(t, now);
      continue;
    }
    for (auto it = t.pending.begin(); it != t.pending.end();) {
      if (it->resendAt > now) {
        ++it;
        continue;
      }
      if (it->sent >= options_.tries || t.queries >= options_.maxQueries) {
        it = t.pending.erase(it);
        continue;
      }
      ++t.queries;
      io_.send(it->query.to, buildUnicastQuery(it->query));
      it->resendAt = now + options_.retry * (1 << it->sent);
      ++it->sent;
      ++it;
    }
  }
}

TimePoint AddressQuerier::nextWake() const {
  TimePoint t = TimePoint::max();
  for (const auto& [key, target] : targets_) {
    t = std::min(t, target.nextRound);
    for (const auto& p : target.pending) t = std::min(t, p.resendAt);
  }
  return t;
}

}  // namespace veluna::mdns
