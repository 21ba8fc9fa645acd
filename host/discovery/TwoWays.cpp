/*
 * Merges reports of one device that arrive both by multicast and from a typed address, so that the
 * page need not show it twice. take accepts one event and returns what to pass on, which may be
 * nothing or several events. Multicast wins: a by-address service that clashes with it is held in
 * byAddress_ with sent_ false, and release brings it out once a multicast removal ends the clash.
 * There is no lock, so one thread at a time may use an instance.
 */
#include "discovery/TwoWays.h"

#include <algorithm>
#include <cctype>

namespace veluna::discovery {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string serialOf(const mdns::ResolvedService& s) {
  std::string serial;
  for (const auto& p : s.properties)
    if (p.key == "serial") serial = p.value.value_or("");  // the later one wins, as in the entry
  return serial;
}

}  // namespace

// Several multicast services may share a host or serial, hence counts rather than sets. An entry
// that reaches zero must be erased, because clashes tests only whether the key is present.
void TwoWays::count(const Keys& k, int by) {
  for (auto [map, key] : {std::pair{&hosts_, &k.host}, std::pair{&serials_, &k.serial}}) {
    if (key->empty()) continue;
    if (((*map)[*key] += by) <= 0) map->erase(*key);
  }
}

bool TwoWays::clashes(const mdns::ResolvedService& s) const {
  if (multicast_.count(lower(s.fullName))) return true;
  const std::string serial = serialOf(s);
  // An empty serial matches nothing; otherwise devices without one would all seem to be the same
  // device.
  return hosts_.count(lower(s.host)) || (!serial.empty() && serials_.count(serial));
}

void TwoWays::sendByAddress(const mdns::ResolvedService& s, std::vector<mdns::BrowseEvent>& out) {
  sent_[lower(s.fullName)] = true;
  out.push_back(mdns::ServiceResolved{s, true});
  out.push_back(mdns::ServiceSeenOn{s.fullName, {}, true});
}

void TwoWays::release(std::vector<mdns::BrowseEvent>& out) {
  for (const auto& [key, s] : byAddress_)
    if (!sent_[key] && !clashes(s)) sendByAddress(s, out);
}

std::vector<mdns::BrowseEvent> TwoWays::take(mdns::BrowseEvent&& event) {
  std::vector<mdns::BrowseEvent> out;
  if (auto* r = std::get_if<mdns::ServiceResolved>(&event)) {
    const std::string key = lower(r->service.fullName);
    if (r->byAddress) {
      byAddress_[key] = r->service;
      if (clashes(r->service)) {
        sent_[key] = false;
        return out;
      }
      sent_[key] = true;
      out.push_back(std::move(event));
      return out;
    }
    Keys keys{lower(r->service.host), serialOf(r->service)};
    // Takes back the keys of the earlier report first. Otherwise a service reported twice would
    // count its host as 2, one removal would leave 1, and a held service on that host would stay
    // hidden.
    if (auto old = multicast_.find(key); old != multicast_.end()) count(old->second, -1);
    count(keys, +1);
    multicast_[key] = std::move(keys);
    sent_.erase(key);  // the page's record is multicast's from here on
    out.push_back(std::move(event));
    return out;
  }
  if (auto* r = std::get_if<mdns::ServiceRemoved>(&event)) {
    const std::string key = lower(r->fullName);
    if (r->byAddress) {
      const bool wasSent = sent_[key];
      byAddress_.erase(key);
      sent_.erase(key);
      // When multicast also lists the name, the page's record belongs to multicast and must stay.
      if (wasSent && !multicast_.count(key)) out.push_back(std::move(event));
      return out;
    }
    auto it = multicast_.find(key);
    if (it != multicast_.end()) {
      count(it->second, -1);
      multicast_.erase(it);
    }
    // The multicast entry has to be gone before this check, or the held service would clash with
    // its own name.
    if (auto held = byAddress_.find(key); held != byAddress_.end() && !clashes(held->second)) {
      // The typed address still answers for it: its report in place of the removal.
      out.push_back(mdns::ServiceSeenOn{held->second.fullName, {}, false});
      sendByAddress(held->second, out);
    } else {
      out.push_back(std::move(event));
    }
    // Other names may have been held back by the same host or serial: if A by multicast and B by
    // address share a serial, removing A lets B out here. A service just sent above is marked in
    // sent_ and is not sent again.
    release(out);
    return out;
  }
  if (auto* seen = std::get_if<mdns::ServiceSeenOn>(&event); seen && seen->byAddress) {
    // That it also answers at a typed address is news for a record the page holds.
    const std::string key = lower(seen->fullName);
    if (multicast_.count(key) || sent_[key]) out.push_back(std::move(event));
    return out;
  }
  out.push_back(std::move(event));
  return out;
}

}  // namespace veluna::discovery
