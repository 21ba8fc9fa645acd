#pragma once
// The DNS-SD querier's logic without sockets: query schedule, cache, resolving and
// reports. Time comes in as arguments and packets go out through a Transport, so tests
// drive it with a fake clock. One thread only (the resolver's).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/mdns/Address.h"
#include "discovery/mdns/BrowseEvent.h"
#include "discovery/mdns/DnsMessage.h"

namespace veluna::mdns {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;

struct Prefix {
  IpAddress address;
  int length = 0;
};

// A selected interface: up, multicast-capable, not point-to-point.
struct NetInterface {
  uint32_t index = 0;
  std::string name;
  std::vector<Prefix> v4;
  std::vector<Prefix> v6;
  bool operator==(const NetInterface& o) const {
    return index == o.index && name == o.name && v4.size() == o.v4.size() && v6.size() == o.v6.size();
  }
};

struct Datagram {
  std::span<const uint8_t> data;
  IpAddress source;
  uint16_t sourcePort = 5353;
  uint32_t ifindex = 0;
  bool toMulticast = true;  // destination was the group, not one of our addresses
  int hopLimit = -1;        // -1 when the socket did not say
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One datagram to the group of `family` (4 or 6) out of interface `ifindex`.
  virtual void send(uint32_t ifindex, int family, std::span<const uint8_t> packet) = 0;
};

struct QuerierOptions {
  size_t maxRecords = 16384;
  size_t maxPacketPayload = 1440;  // fits a 1500-byte link with IPv6 and UDP headers
  uint32_t seed = 0;               // 0: random
  // The first query on an interface also goes out once as QU (RFC 6762 §5.4): responders
  // answer a QU question at once by unicast, where a QM answer waits 20-120 ms. Nothing
  // relies on the unicast reply arriving: another process on port 5353 may take it, and
  // the QM series still gets its multicast answers.
  // A browse the user starts sends that QU question at once; its QM series keeps the
  // random 20-120 ms start of RFC 6762 §5.2, which spreads queriers that a common event
  // started together. That spreading buys nothing for the QU question: every QU gets its
  // own unicast answer, and no other querier's query or answers could stand for it.
  // When an interface comes up (an event that all hosts on the link see at once) the QU
  // question waits with the first QM query.
  bool unicastFirstQuery = true;
};

struct QuerierCounters {
  uint64_t received = 0;
  uint64_t malformed = 0;
  uint64_t skippedRecords = 0;
  uint64_t offLink = 0;
  uint64_t unselectedInterface = 0;
  uint64_t wrongPort = 0;
  uint64_t evicted = 0;
};

class Querier {
 public:
  // Each report is handed over as a temporary, for the receiver to keep without a copy.
  using EventFn = std::function<void(BrowseEvent&&)>;

  Querier(Transport& transport, QuerierOptions options = {});
  Querier(const Querier&) = delete;  // the indexes point into cache_
  Querier& operator=(const Querier&) = delete;

  // The interfaces selected now; a new one (or one that gained a family) restarts the
  // query schedule on it, a vanished one drops its cache partition.
  void setInterfaces(const std::vector<NetInterface>& interfaces, TimePoint now);
  // Starts a continuous browse; `events` receives its reports, SearchStarted first.
  void browse(const std::string& serviceType, EventFn events, TimePoint now);
  // Ends every browse with SearchStopped.
  void stopAll();

  void onDatagram(const Datagram& datagram, TimePoint now);
  void onTimer(TimePoint now);
  // When onTimer next has work; TimePoint::max() when nothing is scheduled.
  TimePoint nextWake() const;

  const QuerierCounters& counters() const { return counters_; }
  size_t cacheSize() const { return cache_.size(); }

 private:
  // The cache is kept in hash tables, one of records and one of each name's records on an
  // interface: ordered maps walked a dozen nodes deep for each of the twenty or so lookups
  // an instance takes, and compared names that share long beginnings ("amp
  // 0123._tesconnect...") at each step; that was a third of a burst's cost, and most of
  // its cache misses. Each key carries its names' hashes, made once.
  static size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
  struct CacheKey {
    uint32_t ifindex;
    size_t nameHash;  // hashOf(name)
    std::string name;
    uint16_t type;
    size_t dataHash;  // hashOf(data)
    std::string data;
  };
  // A key to look up with, without copying the name's and data's keys: each packet's
  // every record looks up several.
  struct CacheKeyView {
    uint32_t ifindex;
    size_t nameHash;
    std::string_view name;
    uint16_t type;
    size_t dataHash;
    std::string_view data;
  };
  static CacheKeyView viewOf(uint32_t ifindex, size_t nameHash, std::string_view name, uint16_t type,
                             std::string_view data) {
    return CacheKeyView{ifindex, nameHash, name, type, hashOf(data), data};
  }
  struct CacheHash {
    using is_transparent = void;
    template <typename K>
    size_t operator()(const K& k) const {
      return (k.nameHash * 31 + k.dataHash) * 31 + (size_t{k.ifindex} << 16 | k.type);
    }
  };
  struct CacheEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return a.ifindex == b.ifindex && a.type == b.type && a.nameHash == b.nameHash && a.dataHash == b.dataHash &&
             std::string_view(a.name) == std::string_view(b.name) &&
             std::string_view(a.data) == std::string_view(b.data);
    }
  };
  // The records of one name on one interface (an instance's SRV and TXT, a host's
  // addresses, a service type's PTRs).
  struct GroupKey {
    uint32_t ifindex;
    size_t nameHash;
    std::string name;
  };
  struct GroupKeyView {
    uint32_t ifindex;
    size_t nameHash;
    std::string_view name;
  };
  struct GroupHash {
    using is_transparent = void;
    template <typename K>
    size_t operator()(const K& k) const {
      return k.nameHash * 31 + k.ifindex;
    }
  };
  struct GroupEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return a.ifindex == b.ifindex && a.nameHash == b.nameHash && std::string_view(a.name) == std::string_view(b.name);
    }
  };
  struct CacheEntry;
  using Cache = std::unordered_map<CacheKey, CacheEntry, CacheHash, CacheEqual>;
  // A record in the cache: its node, which stays where it is while the table grows.
  using Ref = Cache::value_type*;
  // Each group's first record; the records link to each other (CacheEntry's
  // previousByName and nextByName), newest first: no list to allocate for each name.
  using Groups = std::unordered_map<GroupKey, Ref, GroupHash, GroupEqual>;
  // By time received; equal times in the order placed.
  using AgeList = std::multimap<TimePoint, Ref>;
  static constexpr size_t kNoSlot = static_cast<size_t>(-1);
  struct CacheEntry {
    ResourceRecord record;
    TimePoint received;
    TimePoint expires;
    int refreshStage = 0;  // refresh queries sent so far (at most four)
    TimePoint refreshAt;
    bool kept = false;  // part of a reported instance: evicted only after every other record
    AgeList::iterator age;     // its place in byAge_ or keptByAge_
    size_t timer = kNoSlot;    // its place in timers_
    Ref* groupFirst = nullptr;  // its name's first record, in groups_
    Ref previousByName = nullptr, nextByName = nullptr;
    // When the timer next has work for it: its next refresh query, or its expiry.
    TimePoint due() const { return refreshStage < 4 ? std::min(refreshAt, expires) : expires; }
  };
  struct Schedule {
    TimePoint next;
    std::chrono::milliseconds interval{1000};
    bool unicastSent = false;  // the QU question of the first query already went out
  };
  // Interface indexes in ascending order: an instance is seen on one or two, and a set
  // took a node allocation for each.
  using Where = std::vector<uint32_t>;
  struct Instance {
    Name name;
    Where where;            // interfaces whose cache holds its PTR
    std::string targetKey;  // its SRV target, to notice address changes
    bool fresh = true;
    bool complete = false;
    bool reported = false;
    // The last report in one string (reportPrint()), to tell a change: a whole copy of
    // each report, kept for that alone, cost a dozen allocations per instance.
    std::string reportedPrint;
    Where reportedWhere;  // `where` when last reported as ServiceSeenOn
    TimePoint nextAsk;
    std::chrono::milliseconds askInterval{500};
    int asks = 0;
    std::optional<TimePoint> askIndexed;  // its place in Browse::asksDue, if any
  };
  using Instances = std::map<std::string, Instance, std::less<>>;  // by name key
  struct Browse {
    Name type;
    std::string typeKey;  // type.key(), made once
    size_t typeHash = 0;  // hashOf(typeKey)
    std::string typeText;
    EventFn events;
    std::map<uint32_t, Schedule> schedules;
    Instances instances;
    // SRV target key -> instance keys. Both point into `instances` (its keys and each
    // instance's targetKey, kept in step by evaluate() and untarget()): no copies.
    std::multimap<std::string_view, const std::string*> byTarget;
    // Unresolved instances by when they next ask for what they lack: the timer looks at
    // these only, not at every instance. The keys point into `instances`.
    std::set<std::pair<TimePoint, const std::string*>> asksDue;
  };
  struct Pending {  // questions to send per interface in this round
    std::vector<Question> questions;
    std::set<std::pair<std::string, uint16_t>> seen;
  };

  void insert(CacheKey key, ResourceRecord&& rec, TimePoint now, bool& changed);
  Ref find(const CacheKeyView& key);
  // Passes `fn` each record of one name and type on one interface.
  template <typename Fn>
  void forEachOf(uint32_t ifindex, size_t nameHash, std::string_view name, uint16_t type, Fn&& fn) const;
  void applyCacheFlush(uint32_t ifindex, const std::vector<ResourceRecord>& records, const std::vector<CacheKey>& keys,
                       TimePoint now);
  void evictOverCap();
  // Every change of an entry's expiry or refresh and every removal go through these, so
  // that timers_ stays the cache's index by due time (byAge_, by time received, follows
  // insert(), keep() and eraseEntry()).
  void endSoon(Ref it, TimePoint now);  // a goodbye or a flush: gone in a second
  void setRefresh(Ref it, int stage, TimePoint at);
  void keep(Ref it);  // moves it to keptByAge_
  void eraseEntry(Ref it);
  // Into `list` after the last entry heard no later than it.
  static void placeByAge(AgeList& list, Ref it);
  // timers_: a binary heap of entries by due(), each entry knowing its slot.
  void schedule(Ref it);
  void unschedule(Ref it);
  void timerSwap(size_t a, size_t b);
  void timerUp(size_t i);
  void timerDown(size_t i);
  // Keeps asksDue; `key` is the instance's own key in b.instances.
  static void indexAsk(Browse& b, const std::string& key, Instance& inst);
  void dropInstance(Browse& b, Instances::iterator it);
  void noteDirty(const CacheKey& key);    // its name's records changed
  void notePointer(const CacheKey& key);  // a PTR record came or went
  // Copies what the views of dirty_ and pointersChanged_ point at, before a cache entry
  // goes.
  void ownChanges();
  // Expires the entries whose time is up and asks for those whose refresh fell due.
  void runTimers(TimePoint now, std::map<uint32_t, Pending>& pending);
  void runSchedules(TimePoint now);
  // `timer`: also the instances whose asks fell due (a packet looks only at what it touched).
  void evaluate(TimePoint now, std::map<uint32_t, Pending>& pending, bool timer = false);
  static void untarget(Browse& b, const std::string& key, std::string_view target);
  void sendPending(std::map<uint32_t, Pending>& pending);
  void sendBrowseQuery(Browse& b, uint32_t ifindex, TimePoint now, bool first);
  void sendUnicastQuestion(const Browse& b, uint32_t ifindex);
  void sendPackets(uint32_t ifindex, const std::vector<Message>& packets);
  bool suppressedBy(const Message& query, uint32_t ifindex, TimePoint now);
  std::vector<ResourceRecord> knownAnswers(const Browse& b, uint32_t ifindex, TimePoint now) const;
  bool isOnLink(const Datagram& d) const;
  bool isOwnAddress(const IpAddress& a) const;
  bool ofInterest(const CacheEntry& e) const;
  Millis jitter(int loMs, int hiMs);
  void addQuestion(std::map<uint32_t, Pending>& pending, uint32_t ifindex, const Name& name, RrType type);
  ServiceSeenOn seenOn(const Instance& inst) const;
  // Cached records of one name and type over every interface.
  std::vector<Ref> lookup(const Name& name, RrType type);
  std::vector<Ref> lookup(std::string_view nameKey, RrType type);
  // The same, each passed to `fn` as found: no list made.
  template <typename Fn>
  void forEachCached(std::string_view nameKey, RrType type, Fn&& fn);

  Transport& transport_;
  QuerierOptions options_;
  std::mt19937 rng_;
  std::map<uint32_t, NetInterface> interfaces_;
  Cache cache_;
  Groups groups_;
  // What seenOn() says of each interface, made when the interfaces change, not for each
  // report.
  std::map<uint32_t, SeenInterface> seenLabels_;
  // Every entry by when the timer next has work for it (a refresh query or its expiry),
  // nearest first. A heap in one array: under a flood each record is indexed, moved and
  // removed within seconds, and the ordered sets this replaces (one for expiry, one for
  // refresh) cost a node allocation and a walk of a deep tree at each step.
  std::vector<Ref> timers_;
  // Heard longest ago first, apart for the records of reported instances (up to half the
  // cap): a flood of new names pushes out its own kind before any device the user sees.
  // Ordered maps, not lists walked from the end: an instance is kept once it resolves,
  // and a responder that sends every PTR of a large answer before any SRV (as the
  // answer section comes before the additional one) made each PTR walk back past all
  // the records kept since it came: quadratic, half the work of a 2,000-device answer.
  AgeList byAge_;
  AgeList keptByAge_;
  size_t keptCount_ = 0;
  std::vector<Browse> browses_;
  QuerierCounters counters_;
  // Names whose records changed since the last evaluation; only instances that they
  // touch are looked at again, so a packet costs what it carries, not the whole cache.
  // Views of the cache's keys, with repeats, sorted once at the evaluation: a set of
  // copies took a tree walk for each record and an allocation for each name. The names
  // of entries gone since are in `dirtyGone_` (ownChanges()).
  std::vector<std::string_view> dirty_;
  std::vector<std::string> dirtyGone_;
  // PTR records that came or went since the last evaluation, as owner name (the service
  // type) and target (the instance key): only those instances are looked at. Views of
  // the cache's keys as dirty_ is, and the gone ones' copies.
  std::vector<std::pair<std::string_view, std::string_view>> pointersChanged_;
  std::vector<std::pair<std::string, std::string>> pointersGone_;
  bool evaluateAll_ = true;
  // A datagram's records and their keys; kept to keep their capacity.
  std::vector<ResourceRecord> scratchRecords_;
  std::vector<CacheKey> scratchKeys_;
};

}  // namespace veluna::mdns
