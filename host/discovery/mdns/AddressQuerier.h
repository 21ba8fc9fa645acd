#pragma once
// Devices reached by unicast at addresses the user typed, for those that multicast does
// not reach (another subnet). Each address is asked for the service type every round
// (60 s), by legacy unicast queries (UnicastExchange); what the answers lack (SRV, TXT,
// A/AAAA) is asked of the same address directly, each question once a round (resends of
// an unanswered one are the timer's, with its backoff) and at most maxQueries a round. An instance is reported as resolved in
// every round that completes it, with a ServiceSeenOn "by address", and removed after
// three rounds without it. Queries go to the typed addresses only, never to an address
// learnt from an answer. Time comes in as arguments and packets go out through Io, so
// tests drive it with a fake clock. One thread only.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "discovery/mdns/BrowseEvent.h"
#include "discovery/mdns/ManualAddress.h"
#include "discovery/mdns/Querier.h"
#include "discovery/mdns/UnicastExchange.h"

namespace veluna::mdns {

struct AddressQuerierOptions {
  Millis interval{60000};   // between rounds
  Millis retry{1000};       // first resend of an unanswered query; doubles
  int tries = 3;            // sends of one query per round
  int missedRounds = 3;     // rounds without an instance before it is removed
  size_t maxInstances = 64; // per address: a hostile answer cannot fill memory
  size_t maxAddresses = 16; // A/AAAA kept per instance
  size_t maxRecords = 512;  // SRV, TXT and addresses kept per address, over its instances
  size_t maxQueries = 300;  // queries per address per round, resends included
  Millis lookupDeadline{2000};  // a host name's lookup, before the round goes on without it
  uint32_t seed = 0;        // query IDs; 0: random
};

class AddressQuerier {
 public:
  using EventFn = std::function<void(const BrowseEvent&)>;
  class Io {
   public:
    virtual ~Io() = default;
    virtual void send(const net::Endpoint& to, std::span<const uint8_t> packet) = 0;
    // The endpoints of a typed address (a name lookup for a host name); empty with a reason.
    virtual std::vector<net::Endpoint> lookup(const ManualAddress& address, std::string& why) = 0;
    // True once the owner is stopping: the querier then leaves the addresses not yet asked.
    virtual bool stopping() const { return false; }
  };

  AddressQuerier(Io& io, const std::string& serviceType, EventFn events, AddressQuerierOptions options = {});

  // The addresses to ask; a new one gets its first round at once, one left out has its
  // instances removed.
  void setAddresses(const std::vector<ManualAddress>& addresses, TimePoint now);
  void onDatagram(std::span<const uint8_t> data, const IpAddress& from, uint16_t fromPort, TimePoint now);
  void onTimer(TimePoint now);
  TimePoint nextWake() const;
  // Answers that matched no query sent (wrong source, ID or question), for tests and logs.
  uint64_t unmatched() const { return unmatched_; }

 private:
  struct Pending {
    UnicastQuery query;
    TimePoint resendAt;
    int sent = 1;
  };
  struct Instance {
    Name name;
    std::optional<SrvData> srv;
    std::optional<std::vector<std::string>> txt;
    std::set<ScopedAddress> addresses;
    bool seenThisRound = false;
    bool reportedThisRound = false;
    bool reported = false;
    int missed = 0;
  };
  struct Target {
    ManualAddress address;
    TimePoint nextRound;
    std::map<std::string, Instance> instances;  // by name key
    std::vector<Pending> pending;
    // The questions sent this round (endpoint, name key, type): each goes out once a round.
    std::set<std::tuple<net::Endpoint, std::string, uint16_t>> asked;
    size_t queries = 0;  // sent this round, resends included
    size_t records = 0;  // SRV, TXT and addresses held over its instances
  };

  void startRound(Target& t, TimePoint now);
  void endRound(const std::string& targetKey, Target& t);
  void ask(Target& t, const net::Endpoint& to, const Name& name, RrType type, TimePoint now);
  void absorb(Target& t, const net::Endpoint& from, const Message& m, TimePoint now);
  void remove(const std::string& targetKey, Instance& inst);
  bool heldElsewhere(const std::string& targetKey, const std::string& instanceKey) const;

  Io& io_;
  Name type_;
  EventFn events_;
  AddressQuerierOptions options_;
  std::mt19937 rng_;
  std::map<std::string, Target> targets_;  // by the address's canonical text
  uint64_t unmatched_ = 0;
};

}  // namespace veluna::mdns
