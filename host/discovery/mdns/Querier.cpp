#include "discovery/mdns/Querier.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace veluna::mdns {
namespace {

constexpr auto kMaxQueryInterval = std::chrono::milliseconds(3600 * 1000);
constexpr auto kFirstAsk = std::chrono::milliseconds(500);
constexpr int kMaxAsks = 6;
constexpr auto kOneSecond = std::chrono::milliseconds(1000);

bool cacheable(uint16_t type) {
  switch (static_cast<RrType>(type)) {
    case RrType::A:
    case RrType::AAAA:
    case RrType::PTR:
    case RrType::SRV:
    case RrType::TXT: return true;
    default: return false;
  }
}

std::chrono::milliseconds ttlFraction(uint32_t ttl, int permille) {
  return std::chrono::milliseconds(static_cast<int64_t>(ttl) * permille);
}

void appendSized(std::string& out, std::string_view s) {
  const auto n = static_cast<uint32_t>(s.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(s);
}

// Every field of a report, each sized: two prints are equal exactly when the reports are.
std::string reportPrint(const ResolvedService& s) {
  size_t size = 16 + s.fullName.size() + s.host.size() + s.addresses.size() * 24;
  for (const auto& p : s.properties) size += 9 + p.key.size() + (p.value ? p.value->size() : 0);
  std::string out;
  out.reserve(size);
  appendSized(out, s.fullName);
  appendSized(out, s.host);
  out.append(reinterpret_cast<const char*>(&s.port), sizeof s.port);
  const auto count = static_cast<uint32_t>(s.addresses.size());
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const auto& a : s.addresses) {
    out += static_cast<char>(a.address.family);
    out.append(reinterpret_cast<const char*>(a.address.bytes.data()), a.address.bytes.size());
    out.append(reinterpret_cast<const char*>(&a.ifindex), sizeof a.ifindex);
  }
  for (const auto& p : s.properties) {
    appendSized(out, p.key);
    out += p.value ? '1' : '0';
    if (p.value) appendSized(out, *p.value);
  }
  return out;
}

}  // namespace

Querier::Querier(Transport& transport, QuerierOptions options)
    : transport_(transport), options_(options), rng_(options.seed ? options.seed : std::random_device{}()) {}

Millis Querier::jitter(int loMs, int hiMs) { return Millis(std::uniform_int_distribution<int>(loMs, hiMs)(rng_)); }

void Querier::setInterfaces(const std::vector<NetInterface>& interfaces, TimePoint now) {
  std::map<uint32_t, NetInterface> next;
  for (const auto& i : interfaces) next[i.index] = i;
  for (const auto& [idx, ni] : next) {
    auto old = interfaces_.find(idx);
    bool restart = old == interfaces_.end() || (old->second.v4.empty() && !ni.v4.empty()) ||
                   (old->second.v6.empty() && !ni.v6.empty());
    if (!restart) continue;
    for (auto& b : browses_) b.schedules[idx] = Schedule{now + jitter(20, 120), kOneSecond};
  }
  std::vector<Ref> gone;
  for (auto& entry : cache_)
    if (!next.count(entry.first.ifindex)) gone.push_back(&entry);
  for (Ref s : gone) eraseEntry(s);
  for (auto& b : browses_)
    for (auto it = b.schedules.begin(); it != b.schedules.end();)
      it = next.count(it->first) ? std::next(it) : b.schedules.erase(it);
  interfaces_ = std::move(next);
  seenLabels_.clear();
  for (const auto& [idx, ni] : interfaces_)
    seenLabels_[idx] = SeenInterface{ni.name, ni.v4.empty() ? "" : formatAddress(ni.v4.front().address)};
  evaluateAll_ = true;
  std::map<uint32_t, Pending> pending;
  evaluate(now, pending);
  sendPending(pending);
}

void Querier::browse(const std::string& serviceType, EventFn events, TimePoint now) {
  Browse b;
  b.type = Name::fromText(serviceType);
  b.typeKey = b.type.key();
  b.typeHash = hashOf(b.typeKey);
  b.typeText = b.type.text();
  b.events = std::move(events);
  b.events(SearchStarted{b.typeText});
  for (const auto& [idx, ni] : interfaces_) {
    Schedule s{now + jitter(20, 120), kOneSecond};
    if (options_.unicastFirstQuery) {
      sendUnicastQuestion(b, idx);
      s.unicastSent = true;
    }
    b.schedules[idx] = s;
  }
  browses_.push_back(std::move(b));
  evaluateAll_ = true;
  std::map<uint32_t, Pending> pending;
  evaluate(now, pending);
  sendPending(pending);
}

void Querier::stopAll() {
  for (auto& b : browses_) b.events(SearchStopped{b.typeText});
  browses_.clear();
}

bool Querier::isOwnAddress(const IpAddress& a) const {
  for (const auto& [idx, ni] : interfaces_)
    for (const auto* list : {&ni.v4, &ni.v6})
      for (const auto& p : *list)
        if (p.address == a) return true;
  return false;
}

bool Querier::isOnLink(const Datagram& d) const {
  auto it = interfaces_.find(d.ifindex);
  if (it == interfaces_.end()) return false;
  if (d.source.family == 6 && d.source.isLinkLocalV6()) return true;
  const auto& prefixes = d.source.family == 4 ? it->second.v4 : it->second.v6;
  for (const auto& p : prefixes)
    if (sameSubnet(d.source, p.address, p.length)) return true;
  return false;
}

void Querier::onDatagram(const Datagram& d, TimePoint now) {
  ++counters_.received;
  if (!interfaces_.count(d.ifindex)) {
    ++counters_.unselectedInterface;
    return;
  }
  if (d.sourcePort != 5353) {  // RFC 6762 §6: not a multicast DNS peer
    ++counters_.wrongPort;
    return;
  }
  bool onLink = isOnLink(d);
  // RFC 6762 §11: a unicast reply only from an on-link source; a multicast one from an
  // on-link source or with a hop limit that no router has decremented.
  if (!onLink && (!d.toMulticast || d.hopLimit != 255)) {
    ++counters_.offLink;
    return;
  }
  auto parsed = parseMessage(d.data);
  if (!parsed) {
    ++counters_.malformed;
    return;
  }
  counters_.skippedRecords += parsed->skippedRecords;
  Message& m = parsed->message;
  if (!m.isResponse()) {
    if (!isOwnAddress(d.source)) suppressedBy(m, d.ifindex, now);
    return;
  }
  // Each record's key is made once: under a burst or a flood, making names' and data's
  // keys again at each step was a good part of a packet's cost.
  std::vector<ResourceRecord>& records = scratchRecords_;
  std::vector<CacheKey>& keys = scratchKeys_;
  records.clear();
  keys.clear();
  for (auto* section : {&m.answers, &m.additionals})
    for (auto& r : *section)
      if (r.rrclass == kClassIn && cacheable(r.type)) {
        std::string name = r.name.key();
        std::string data = r.dataKey();
        const size_t nameHash = hashOf(name), dataHash = hashOf(data);
        keys.push_back(CacheKey{d.ifindex, nameHash, std::move(name), r.type, dataHash, std::move(data)});
        records.push_back(std::move(r));
      }
  applyCacheFlush(d.ifindex, records, keys, now);
  bool changed = false;
  for (size_t i = 0; i < records.size(); ++i) insert(std::move(keys[i]), std::move(records[i]), now, changed);
  records.clear();
  keys.clear();
  evictOverCap();
  std::map<uint32_t, Pending> pending;
  evaluate(now, pending);
  sendPending(pending);
}

void Querier::applyCacheFlush(uint32_t ifindex, const std::vector<ResourceRecord>& records,
                              const std::vector<CacheKey>& keys, TimePoint now) {
  // Sorted pointers into `keys`, not sets of copies: this runs for every response. The
  // order puts each name and type's records together.
  std::vector<const CacheKey*> fresh;
  for (const auto& k : keys) fresh.push_back(&k);
  const auto order = [](const auto& k) {
    return std::tuple<uint32_t, size_t, std::string_view, uint16_t, size_t, std::string_view>(
        k.ifindex, k.nameHash, k.name, k.type, k.dataHash, k.data);
  };
  const auto byKey = [&](const CacheKey* a, const CacheKey* b) { return order(*a) < order(*b); };
  std::sort(fresh.begin(), fresh.end(), byKey);
  const CacheKey* last = nullptr;  // the name and type last flushed
  for (const CacheKey* k : fresh) {
    const ResourceRecord& r = records[static_cast<size_t>(k - keys.data())];
    if (!r.cacheFlush || r.ttl == 0) continue;
    if (last && last->nameHash == k->nameHash && last->name == k->name && last->type == k->type) continue;
    last = k;
    forEachOf(ifindex, k->nameHash, k->name, k->type, [&](Ref it) {
      if (now - it->second.received <= kOneSecond || std::binary_search(fresh.begin(), fresh.end(), &it->first, byKey))
        return;
      endSoon(it, now);
    });
  }
}

Querier::Ref Querier::find(const CacheKeyView& key) {
  auto it = cache_.find(key);
  return it == cache_.end() ? nullptr : &*it;
}

template <typename Fn>
void Querier::forEachOf(uint32_t ifindex, size_t nameHash, std::string_view name, uint16_t type, Fn&& fn) const {
  auto it = groups_.find(GroupKeyView{ifindex, nameHash, name});
  if (it == groups_.end()) return;
  for (Ref r = it->second; r; r = r->second.nextByName)
    if (r->first.type == type) fn(r);
}

void Querier::insert(CacheKey key, ResourceRecord&& rec, TimePoint now, bool& changed) {
  if (rec.ttl == 0) {  // goodbye: gone one second from now
    if (Ref it = find(CacheKeyView{key.ifindex, key.nameHash, key.name, key.type, key.dataHash, key.data}))
      endSoon(it, now);
    return;
  }
  // One look-up for a record heard again and for a new one alike.
  auto [at, added] = cache_.try_emplace(std::move(key));
  Ref it = &*at;
  if (added) {
    changed = true;
    const CacheKey& k = it->first;
    auto g = groups_.find(GroupKeyView{k.ifindex, k.nameHash, k.name});
    if (g == groups_.end()) g = groups_.emplace(GroupKey{k.ifindex, k.nameHash, k.name}, nullptr).first;
    Ref& first = g->second;
    it->second.groupFirst = &first;
    it->second.nextByName = first;
    if (first) first->second.previousByName = it;
    first = it;
    notePointer(it->first);
  }
  noteDirty(it->first);  // also a refresh: which SRV or TXT is newest may change
  CacheEntry& e = it->second;
  e.record = std::move(rec);
  auto& age = e.kept ? keptByAge_ : byAge_;
  if (!added) age.erase(e.age);
  e.received = now;
  placeByAge(age, it);
  e.expires = now + std::chrono::seconds(e.record.ttl);
  e.refreshStage = 0;
  e.refreshAt = now + ttlFraction(e.record.ttl, 800) + ttlFraction(e.record.ttl, jitter(0, 20).count());
  schedule(it);
}

void Querier::placeByAge(AgeList& list, Ref it) {
  it->second.age = list.emplace_hint(list.end(), it->second.received, it);
}

void Querier::endSoon(Ref it, TimePoint now) {
  it->second.expires = std::min(it->second.expires, now + kOneSecond);
  it->second.refreshStage = 4;
  schedule(it);
}

void Querier::setRefresh(Ref it, int stage, TimePoint at) {
  it->second.refreshStage = stage;
  it->second.refreshAt = at;
  schedule(it);
}

void Querier::timerSwap(size_t a, size_t b) {
  std::swap(timers_[a], timers_[b]);
  timers_[a]->second.timer = a;
  timers_[b]->second.timer = b;
}

void Querier::timerUp(size_t i) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!(timers_[i]->second.due() < timers_[parent]->second.due())) return;
    timerSwap(i, parent);
    i = parent;
  }
}

void Querier::timerDown(size_t i) {
  while (true) {
    size_t least = i;
    for (size_t c : {2 * i + 1, 2 * i + 2})
      if (c < timers_.size() && timers_[c]->second.due() < timers_[least]->second.due()) least = c;
    if (least == i) return;
    timerSwap(i, least);
    i = least;
  }
}

void Querier::schedule(Ref it) {
  size_t& slot = it->second.timer;
  if (slot == kNoSlot) {
    slot = timers_.size();
    timers_.push_back(it);
    timerUp(slot);
    return;
  }
  const size_t at = slot;
  timerUp(at);
  if (it->second.timer == at) timerDown(at);
}

void Querier::unschedule(Ref it) {
  const size_t at = it->second.timer;
  if (at == kNoSlot) return;
  const size_t last = timers_.size() - 1;
  if (at != last) timerSwap(at, last);
  timers_.pop_back();
  it->second.timer = kNoSlot;
  if (at < timers_.size()) {
    timerUp(at);
    if (timers_[at]->second.timer == at) timerDown(at);
  }
}

void Querier::keep(Ref it) {
  if (it->second.kept || keptCount_ >= options_.maxRecords / 2) return;
  // Its node moves from one list to the other (placed as placeByAge() places it): every
  // record of a resolving instance comes here, and a new node for each showed.
  auto node = byAge_.extract(it->second.age);
  it->second.kept = true;
  it->second.age = keptByAge_.insert(keptByAge_.end(), std::move(node));
  ++keptCount_;
}

void Querier::ownChanges() {
  for (std::string_view name : dirty_) dirtyGone_.emplace_back(name);
  dirty_.clear();
  for (auto [type, instance] : pointersChanged_) pointersGone_.emplace_back(type, instance);
  pointersChanged_.clear();
}

void Querier::eraseEntry(Ref it) {
  // The views of the changes may point into this entry's key.
  if (!dirty_.empty() || !pointersChanged_.empty()) ownChanges();
  CacheEntry& e = it->second;
  unschedule(it);
  (e.kept ? keptByAge_ : byAge_).erase(e.age);
  if (e.kept) --keptCount_;
  (e.previousByName ? e.previousByName->second.nextByName : *e.groupFirst) = e.nextByName;
  if (e.nextByName) e.nextByName->second.previousByName = e.previousByName;
  const CacheKey& k = it->first;
  if (!*e.groupFirst) groups_.erase(groups_.find(GroupKeyView{k.ifindex, k.nameHash, k.name}));
  cache_.erase(cache_.find(k));
}

void Querier::evictOverCap() {
  // The record heard longest ago goes first. By nearest expiry instead, a flood of
  // records with long TTLs kept out every record of a usual 120 s TTL, each evicted
  // as soon as it came, for as long as the flood's records lived (over an hour).
  // Records in use are heard again at each refresh, so they stay young; what a flood
  // left is pushed out by the first records that come after it.
  // Records of reported instances go only when nothing else is left: by age alone, a
  // flood of new names (thousands a second) pushed out a listed device, heard only at
  // its refreshes, within a second, and the device flapped in the list. They are at
  // most half the cap, so the other half still takes whatever comes.
  // Every record heard at the same moment as the oldest goes with it: they came in one
  // datagram, mostly one instance's PTR, SRV, TXT and addresses. Taking only as many as
  // the cap asks for left instances cut in half, which then asked the network for what
  // they lacked: under a flood, a query for each name pushed out.
  while (cache_.size() > options_.maxRecords && !(byAge_.empty() && keptByAge_.empty())) {
    auto& index = byAge_.empty() ? keptByAge_ : byAge_;
    const TimePoint heard = index.begin()->first;
    while (!index.empty() && index.begin()->first == heard) {
      auto victim = index.begin()->second;
      noteDirty(victim->first);
      notePointer(victim->first);
      eraseEntry(victim);
      ++counters_.evicted;
    }
  }
}

void Querier::noteDirty(const CacheKey& key) { dirty_.push_back(key.name); }

void Querier::notePointer(const CacheKey& key) {
  if (key.type == static_cast<uint16_t>(RrType::PTR)) pointersChanged_.emplace_back(key.name, key.data);
}

bool Querier::ofInterest(const CacheEntry& e) const {
  std::string key = e.record.name.key();
  for (const auto& b : browses_) {
    switch (e.record.rrType()) {
      case RrType::PTR:
        if (key == b.typeKey) return true;
        break;
      case RrType::SRV:
      case RrType::TXT:
        if (b.instances.count(key)) return true;
        break;
      case RrType::A:
      case RrType::AAAA:
        if (b.byTarget.count(key)) return true;
        break;
      default: break;
    }
  }
  return false;
}

void Querier::runTimers(TimePoint now, std::map<uint32_t, Pending>& pending) {
  while (!timers_.empty() && timers_.front()->second.due() <= now) {
    auto it = timers_.front();
    CacheEntry& e = it->second;
    if (e.expires <= now) {
      noteDirty(it->first);
      notePointer(it->first);
      eraseEntry(it);
      continue;
    }
    if (!ofInterest(e)) {
      setRefresh(it, 4, e.refreshAt);
      continue;
    }
    addQuestion(pending, it->first.ifindex, e.record.name, e.record.rrType());
    // RFC 6762 §5.2: at 80, 85, 90 and 95 % of the TTL, each with up to 2 % jitter.
    int stage = e.refreshStage + 1;
    int permille = 800 + 50 * stage + static_cast<int>(jitter(0, 20).count());
    setRefresh(it, stage, e.received + ttlFraction(e.record.ttl, permille));
  }
}

ServiceSeenOn Querier::seenOn(const Instance& inst) const {
  ServiceSeenOn seen{inst.name.text(), {}, false};
  for (uint32_t idx : inst.where)
    if (auto it = seenLabels_.find(idx); it != seenLabels_.end()) seen.interfaces.push_back(it->second);
  return seen;
}

void Querier::addQuestion(std::map<uint32_t, Pending>& pending, uint32_t ifindex, const Name& name, RrType type) {
  auto& p = pending[ifindex];
  if (!p.seen.emplace(name.key(), static_cast<uint16_t>(type)).second) return;
  p.questions.push_back(Question{name, static_cast<uint16_t>(type), kClassIn, false});
}

std::vector<Querier::Ref> Querier::lookup(const Name& name, RrType type) {
  return lookup(name.key(), type);
}

std::vector<Querier::Ref> Querier::lookup(std::string_view key, RrType type) {
  std::vector<Ref> out;
  forEachCached(key, type, [&](Ref it) { out.push_back(it); });
  return out;
}

template <typename Fn>
void Querier::forEachCached(std::string_view key, RrType type, Fn&& fn) {
  auto t = static_cast<uint16_t>(type);
  const size_t hash = hashOf(key);
  for (const auto& [idx, ni] : interfaces_)
    forEachOf(idx, hash, key, t, fn);
}

std::vector<ResourceRecord> Querier::knownAnswers(const Browse& b, uint32_t ifindex, TimePoint now) const {
  std::vector<ResourceRecord> out;
  const std::string& key = b.typeKey;
  auto t = static_cast<uint16_t>(RrType::PTR);
  forEachOf(ifindex, b.typeHash, key, t, [&](Ref it) {
    const CacheEntry& e = it->second;
    auto remaining = std::chrono::duration_cast<std::chrono::seconds>(e.expires - now).count();
    // RFC 6762 §7.1: only answers with more than half their TTL left.
    if (remaining * 2 <= static_cast<int64_t>(e.record.ttl)) return;
    ResourceRecord r = e.record;
    r.cacheFlush = false;
    r.ttl = static_cast<uint32_t>(remaining);
    out.push_back(std::move(r));
  });
  return out;
}

bool Querier::suppressedBy(const Message& query, uint32_t ifindex, TimePoint now) {
  bool any = false;
  for (auto& b : browses_) {
    bool asks = std::any_of(query.questions.begin(), query.questions.end(), [&](const Question& q) {
      return !q.unicastResponse && (q.type == static_cast<uint16_t>(RrType::PTR)) && q.name == b.type;
    });
    if (!asks) continue;
    std::set<std::string> theirs;
    for (const auto& r : query.answers)
      if (r.type == static_cast<uint16_t>(RrType::PTR) && r.name == b.type) theirs.insert(r.dataKey());
    auto ours = knownAnswers(b, ifindex, now);
    bool covered = std::all_of(ours.begin(), ours.end(), [&](const ResourceRecord& r) { return theirs.count(r.dataKey()); });
    auto it = b.schedules.find(ifindex);
    if (!covered || it == b.schedules.end() || it->second.next - now > kOneSecond) continue;
    // RFC 6762 §7.3: their query stands for ours.
    it->second.next = now + it->second.interval;
    it->second.interval = std::min(it->second.interval * 2, kMaxQueryInterval);
    any = true;
  }
  return any;
}

void Querier::runSchedules(TimePoint now) {
  for (auto& b : browses_)
    for (auto& [idx, s] : b.schedules) {
      if (s.next > now) continue;
      sendBrowseQuery(b, idx, now, s.interval == kOneSecond && !s.unicastSent);
      s.unicastSent = true;
      s.next = now + s.interval;
      s.interval = std::min(s.interval * 2, kMaxQueryInterval);
    }
}

void Querier::sendUnicastQuestion(const Browse& b, uint32_t ifindex) {
  Message qu;
  qu.questions.push_back(Question{b.type, static_cast<uint16_t>(RrType::PTR), kClassIn, true});
  sendPackets(ifindex, {qu});
}

void Querier::sendBrowseQuery(Browse& b, uint32_t ifindex, TimePoint now, bool first) {
  if (first && options_.unicastFirstQuery) sendUnicastQuestion(b, ifindex);
  std::vector<Message> packets(1);
  packets[0].questions.push_back(Question{b.type, static_cast<uint16_t>(RrType::PTR), kClassIn, false});
  size_t size = 12 + b.type.wireLength() + 4;
  for (auto& r : knownAnswers(b, ifindex, now)) {
    size_t s = recordWireSize(r);
    if (size + s > options_.maxPacketPayload && (!packets.back().answers.empty() || size > 12)) {
      packets.back().flags |= Message::kFlagTruncated;  // RFC 6762 §7.2: more known answers follow
      packets.emplace_back();
      size = 12;
    }
    size += s;
    packets.back().answers.push_back(std::move(r));
  }
  sendPackets(ifindex, packets);
}

void Querier::sendPending(std::map<uint32_t, Pending>& pending) {
  for (auto& [idx, p] : pending) {
    if (p.questions.empty() || !interfaces_.count(idx)) continue;
    std::vector<Message> packets(1);
    size_t size = 12;
    for (auto& q : p.questions) {
      size_t s = q.name.wireLength() + 4;
      if (size + s > options_.maxPacketPayload && !packets.back().questions.empty()) {
        packets.emplace_back();
        size = 12;
      }
      size += s;
      packets.back().questions.push_back(std::move(q));
    }
    sendPackets(idx, packets);
  }
  pending.clear();
}

void Querier::sendPackets(uint32_t ifindex, const std::vector<Message>& packets) {
  auto it = interfaces_.find(ifindex);
  if (it == interfaces_.end()) return;
  for (const auto& m : packets) {
    auto wire = buildMessage(m);
    if (!it->second.v4.empty()) transport_.send(ifindex, 4, wire);
    if (!it->second.v6.empty()) transport_.send(ifindex, 6, wire);
  }
}

void Querier::indexAsk(Browse& b, const std::string& key, Instance& inst) {
  std::optional<TimePoint> want;
  if (!inst.complete && inst.asks < kMaxAsks) want = inst.nextAsk;
  if (want == inst.askIndexed) return;
  if (inst.askIndexed) b.asksDue.erase({*inst.askIndexed, &key});
  if (want) b.asksDue.emplace(*want, &key);
  inst.askIndexed = want;
}

void Querier::dropInstance(Browse& b, Instances::iterator it) {
  if (it->second.reported) b.events(ServiceRemoved{b.typeText, it->second.name.text()});
  if (it->second.askIndexed) b.asksDue.erase({*it->second.askIndexed, &it->first});
  untarget(b, it->first, it->second.targetKey);
  b.instances.erase(it);
}

void Querier::untarget(Browse& b, const std::string& key, std::string_view target) {
  if (target.empty()) return;
  for (auto [t, end] = b.byTarget.equal_range(target); t != end; ++t)
    if (t->second == &key) {
      b.byTarget.erase(t);
      return;
    }
}

void Querier::evaluate(TimePoint now, std::map<uint32_t, Pending>& pending, bool timer) {
  const bool all = evaluateAll_;
  // The changes sorted, without repeats. No cache entry goes while this runs, so the views
  // stay good; the copies of gone ones are moved here first, where nothing moves them.
  const std::vector<std::string> gone = std::move(dirtyGone_);
  const std::vector<std::pair<std::string, std::string>> pointersGone = std::move(pointersGone_);
  std::vector<std::string_view> dirty(dirty_.begin(), dirty_.end());
  for (const std::string& name : gone) dirty.push_back(name);
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  const auto isDirty = [&](std::string_view name) { return std::binary_search(dirty.begin(), dirty.end(), name); };
  std::vector<std::pair<std::string_view, std::string_view>> pointers(pointersChanged_.begin(), pointersChanged_.end());
  for (const auto& [type, instance] : pointersGone) pointers.emplace_back(type, instance);
  std::sort(pointers.begin(), pointers.end());
  pointers.erase(std::unique(pointers.begin(), pointers.end()), pointers.end());
  for (auto& b : browses_) {
    // This browse's PTR changes: the instance keys under its type.
    using Pointer = std::pair<std::string_view, std::string_view>;
    const auto changedFrom = std::lower_bound(pointers.begin(), pointers.end(), Pointer(b.typeKey, {}));
    const auto changedTo =
        std::find_if(changedFrom, pointers.end(), [&](const Pointer& p) { return p.first != b.typeKey; });
    if (!all) {
      // Only the instances whose PTR came or went: rebuilding them all from every PTR
      // made each packet cost the whole browse, and a flood of new names (a few hundred
      // packets a second) took a whole core.
      const auto ptr = static_cast<uint16_t>(RrType::PTR);
      for (auto c = changedFrom; c != changedTo; ++c) {
        const std::string_view key = c->second;
        Where where;
        const Name* target = nullptr;
        for (const auto& [idx, ni] : interfaces_) {
          Ref e = find(viewOf(idx, b.typeHash, b.typeKey, ptr, key));
          if (!e) continue;
          where.push_back(idx);
          target = &e->second.record.ptr;
        }
        auto it = b.instances.find(key);
        if (it != b.instances.end()) {
          if (!where.empty()) {
            it->second.where = std::move(where);
            continue;
          }
          dropInstance(b, it);
        } else if (target) {
          Instance inst;
          inst.name = *target;
          inst.where = std::move(where);
          inst.nextAsk = now + kFirstAsk;
          auto added = b.instances.emplace(std::string(key), std::move(inst)).first;
          indexAsk(b, added->first, added->second);
          b.events(ServiceFound{b.typeText, target->text()});
        }
      }
    }
    if (all) {
      std::map<std::string, std::pair<Name, Where>> pointed;
      for (auto e : lookup(b.type, RrType::PTR)) {
        auto& slot = pointed[e->second.record.ptr.key()];
        slot.first = e->second.record.ptr;
        slot.second.push_back(e->first.ifindex);  // lookup() goes through the interfaces in order
      }
      for (auto it = b.instances.begin(); it != b.instances.end();) {
        auto where = pointed.find(it->first);
        if (where != pointed.end()) {
          it->second.where = where->second.second;
          ++it;
          continue;
        }
        dropInstance(b, it++);
      }
      for (auto& [key, p] : pointed) {
        if (b.instances.count(key)) continue;
        Instance inst;
        inst.name = p.first;
        inst.where = p.second;
        inst.nextAsk = now + kFirstAsk;
        auto added = b.instances.emplace(key, std::move(inst)).first;
        indexAsk(b, added->first, added->second);
        b.events(ServiceFound{b.typeText, p.first.text()});
      }
    }
    // `key`: the instance's own key in b.instances (byTarget and asksDue point at it).
    auto visit = [&](const std::string& key, Instance& inst) {
      bool askDue = !inst.complete && now >= inst.nextAsk && inst.asks < kMaxAsks;
      bool touched = all || inst.fresh || isDirty(key) || (!inst.targetKey.empty() && isDirty(inst.targetKey)) ||
                     (inst.reported && inst.where != inst.reportedWhere);
      if (!touched && !askDue) return;
      inst.fresh = false;
      // The newest SRV and TXT over every interface.
      const auto newest = [&](RrType type) {
        std::optional<Ref> best;
        forEachCached(key, type, [&](Ref e) {  // the instance's key is its name's
          if (!best || e->second.received > (*best)->second.received) best = e;
        });
        return best;
      };
      const std::optional<Ref> srvAt = newest(RrType::SRV), txtAt = newest(RrType::TXT);
      const CacheEntry* srv = srvAt ? &(*srvAt)->second : nullptr;
      const CacheEntry* txt = txtAt ? &(*txtAt)->second : nullptr;
      std::string targetKey = srv ? srv->record.srv.target.key() : std::string();
      if (targetKey != inst.targetKey) {
        untarget(b, key, inst.targetKey);
        inst.targetKey = std::move(targetKey);
        if (!inst.targetKey.empty()) b.byTarget.emplace(inst.targetKey, &key);
      }
      std::vector<ScopedAddress> addrs;
      std::vector<Ref> addressEntries;
      if (srv) {
        for (RrType t : {RrType::A, RrType::AAAA})
          forEachCached(inst.targetKey, t, [&](Ref e) {
            addressEntries.push_back(e);
            ScopedAddress a;
            a.address.family = t == RrType::A ? 4 : 6;
            a.address.bytes = e->second.record.address;
            if (a.address.family == 4) std::fill(a.address.bytes.begin() + 4, a.address.bytes.end(), 0);
            a.ifindex = a.address.isLinkLocalV6() ? e->first.ifindex : 0;
            addrs.push_back(a);
          });
        std::sort(addrs.begin(), addrs.end());
        addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
      }
      inst.complete = srv && txt && !addrs.empty();
      if (inst.complete) {
        ResolvedService s{inst.name.text(), srv->record.srv.target.text(), srv->record.srv.port, std::move(addrs),
                          txtProperties(txt->record.txt)};
        std::string print = reportPrint(s);
        bool again = !inst.reported || inst.reportedPrint != print;
        if (again) {
          inst.reported = true;
          inst.reportedPrint = std::move(print);
          b.events(ServiceResolved{std::move(s)});
        }
        if (again || inst.where != inst.reportedWhere) {
          inst.reportedWhere = inst.where;
          b.events(seenOn(inst));
        }
        const auto ptr = static_cast<uint16_t>(RrType::PTR);
        for (uint32_t idx : inst.where)
          if (Ref e = find(viewOf(idx, b.typeHash, b.typeKey, ptr, key))) keep(e);
        keep(*srvAt);
        keep(*txtAt);
        for (auto e : addressEntries) keep(e);
        inst.asks = 0;
        inst.askInterval = kFirstAsk;
        inst.nextAsk = now + kFirstAsk;
        indexAsk(b, key, inst);
        return;
      }
      if (inst.reported && addrs.empty()) {
        b.events(ServiceRemoved{b.typeText, inst.name.text()});
        inst.reported = false;
        inst.reportedPrint.clear();
      }
      if (now >= inst.nextAsk && inst.asks < kMaxAsks) {
        // RFC 6763 §12: SRV, TXT and addresses often come apart; ask for what is missing.
        for (uint32_t idx : inst.where) {
          if (!srv) addQuestion(pending, idx, inst.name, RrType::SRV);
          if (!txt) addQuestion(pending, idx, inst.name, RrType::TXT);
          if (srv && addrs.empty()) {
            addQuestion(pending, idx, srv->record.srv.target, RrType::A);
            addQuestion(pending, idx, srv->record.srv.target, RrType::AAAA);
          }
        }
        ++inst.asks;
        inst.nextAsk = now + inst.askInterval;
        inst.askInterval *= 2;
      }
      indexAsk(b, key, inst);
    };
    if (all) {
      for (auto& [key, inst] : b.instances) visit(key, inst);
      continue;
    }
    // Only the instances that the changes touch (an instance's own name, its SRV target's,
    // or a PTR that came) and, on the timer, those whose asks fell due: not every instance
    // of the browse.
    // Each instance visited once, in key order (visit() removes none).
    std::vector<Instances::iterator> keys;
    auto add = [&](std::string_view key) {
      if (auto it = b.instances.find(key); it != b.instances.end()) keys.push_back(it);
    };
    if (timer)
      for (auto d = b.asksDue.begin(); d != b.asksDue.end() && d->first <= now; ++d) add(*d->second);
    for (std::string_view name : dirty) {
      add(name);
      for (auto [t, end] = b.byTarget.equal_range(name); t != end; ++t) add(*t->second);
    }
    for (auto c = changedFrom; c != changedTo; ++c) add(c->second);
    std::sort(keys.begin(), keys.end(), [](auto x, auto y) { return x->first < y->first; });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (auto it : keys) visit(it->first, it->second);
  }
  dirty_.clear();
  pointersChanged_.clear();
  evaluateAll_ = false;
}

void Querier::onTimer(TimePoint now) {
  std::map<uint32_t, Pending> pending;
  runTimers(now, pending);
  runSchedules(now);
  evaluate(now, pending, true);
  sendPending(pending);
}

TimePoint Querier::nextWake() const {
  TimePoint t = TimePoint::max();
  for (const auto& b : browses_) {
    for (const auto& [idx, s] : b.schedules) t = std::min(t, s.next);
    if (!b.asksDue.empty()) t = std::min(t, b.asksDue.begin()->first);
  }
  if (!timers_.empty()) t = std::min(t, timers_.front()->second.due());
  return t;
}

}  // namespace veluna::mdns
