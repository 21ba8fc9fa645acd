#pragma once
// One discovery run's reports from its two sources, multicast and the addresses the user
// typed, made into the one stream the page gets. A device that both report stays one
// record, and multicast's: a by-address report of an instance that multicast reports, or
// that shares its host name or serial number (the page merges records by these), is held
// back, so an address typed by mistake cannot redirect another device's firmware; a
// by-address removal takes away only what the by-address path put there. When multicast
// loses an instance that the typed address still answers for, that answer takes its
// place. Multicast's own reports pass unchanged. One thread (the run's).
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/mdns/BrowseEvent.h"

namespace veluna::discovery {

class TwoWays {
 public:
  // What to send for one report, in order; empty when it is held back.
  std::vector<mdns::BrowseEvent> take(mdns::BrowseEvent&& event);

 private:
  struct Keys {
    std::string host;
    std::string serial;
  };
  bool clashes(const mdns::ResolvedService& s) const;
  void count(const Keys& k, int by);
  // By-address reports held back that no multicast report stands in the way of now.
  void release(std::vector<mdns::BrowseEvent>& out);
  void sendByAddress(const mdns::ResolvedService& s, std::vector<mdns::BrowseEvent>& out);

  // Hash tables: each of a burst's thousand multicast reports updates all three.
  std::unordered_map<std::string, Keys> multicast_;  // reported now by multicast, by name key
  std::unordered_map<std::string, int> hosts_, serials_;  // over multicast_
  std::map<std::string, mdns::ResolvedService> byAddress_;  // the latest by-address reports
  // By name key: whether its by-address report went out (absent: it did not).
  std::map<std::string, bool> sent_;
};

}  // namespace veluna::discovery
