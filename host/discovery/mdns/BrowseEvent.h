#pragma once
// What a browse reports, in the order the querier learns it. Plain values; any thread.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "discovery/mdns/Address.h"
#include "discovery/mdns/DnsMessage.h"

namespace veluna::mdns {

struct ResolvedService {
  std::string fullName;  // "{instance label}.{service type}"
  std::string host;      // the SRV target, "name.local."
  uint16_t port = 0;
  std::vector<ScopedAddress> addresses;
  std::vector<TxtProperty> properties;  // as received, duplicates included
  bool operator==(const ResolvedService&) const = default;
};

struct SearchStarted {
  std::string serviceType;
};
struct ServiceFound {
  std::string serviceType;
  std::string fullName;
};
// `byAddress`: from the queries to addresses the user typed, not from multicast.
struct ServiceResolved {
  ResolvedService service;
  bool byAddress = false;
};
struct ServiceRemoved {
  std::string serviceType;
  std::string fullName;
  bool byAddress = false;
};
struct SearchStopped {
  std::string serviceType;
};
// Where a reported instance was seen: the interfaces whose multicast answers hold it, or,
// for an instance found through an address the user typed, `byAddress`.
struct SeenInterface {
  std::string name;
  std::string ipv4;  // the interface's first IPv4 address; "" when it has none
  bool operator==(const SeenInterface&) const = default;
};
struct ServiceSeenOn {
  std::string fullName;
  std::vector<SeenInterface> interfaces;
  bool byAddress = false;
};

using BrowseEvent =
    std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped, ServiceSeenOn>;

// The kind followed by its fields, for log records.
std::string describe(const BrowseEvent& event);

}  // namespace veluna::mdns
