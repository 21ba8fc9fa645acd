// A device reported both by multicast and by address stays one record, multicast's.
#include "discovery/TwoWays.h"

#include <gtest/gtest.h>

using namespace veluna;
using mdns::BrowseEvent;

namespace {

const std::string kType = "_tesconnect._tcp.local.";

// `last` becomes the final octet of 198.51.100.x, so two reports of the same instance can be told
// apart in the expected texts: 20 for the multicast one, 77 for the by-address one.
mdns::ResolvedService service(const std::string& label, const std::string& host, uint8_t last,
                              const std::string& serial) {
  mdns::ResolvedService s;
  s.fullName = label + "." + kType;
  s.host = host;
  s.port = 80;
  s.addresses = {mdns::ScopedAddress{mdns::IpAddress::v4(198, 51, 100, last), 0}};
  s.properties = {{"serial", serial}};
  return s;
}

// What the page gets, one text per event: "+name@address", "-name", "seen name (by address)".
std::vector<std::string> texts(const std::vector<BrowseEvent>& out) {
  std::vector<std::string> t;
  // Names are cut at the first dot, so test labels must not contain one. An event of another kind
  // adds no text.
  for (const auto& e : out) {
    if (auto* r = std::get_if<mdns::ServiceResolved>(&e))
      t.push_back("+" + r->service.fullName.substr(0, r->service.fullName.find('.')) + "@" +
                  mdns::formatScoped(r->service.addresses.at(0)));
    else if (auto* g = std::get_if<mdns::ServiceRemoved>(&e))
      t.push_back("-" + g->fullName.substr(0, g->fullName.find('.')));
    else if (auto* s = std::get_if<mdns::ServiceSeenOn>(&e))
      t.push_back("seen " + s->fullName.substr(0, s->fullName.find('.')) + (s->byAddress ? " (by address)" : ""));
  }
  return t;
}

// One event and exactly what that single take() must send. An empty list means the page hears
// nothing.
struct Step {
  BrowseEvent event;
  std::vector<std::string> sent;
};

BrowseEvent multicast(const mdns::ResolvedService& s) { return mdns::ServiceResolved{s, false}; }
BrowseEvent byAddress(const mdns::ResolvedService& s) { return mdns::ServiceResolved{s, true}; }
BrowseEvent goneMulticast(const std::string& label) { return mdns::ServiceRemoved{kType, label + "." + kType, false}; }
BrowseEvent goneByAddress(const std::string& label) { return mdns::ServiceRemoved{kType, label + "." + kType, true}; }
BrowseEvent seenByAddress(const std::string& label) { return mdns::ServiceSeenOn{label + "." + kType, {}, true}; }

// All steps go through one TwoWays, so each expectation depends on the steps before it.
void run(const char* what, const std::vector<Step>& steps) {
  discovery::TwoWays merge;
  for (size_t i = 0; i < steps.size(); ++i) {
    // The steps are const and take() gets an rvalue, so a copy is handed over.
    BrowseEvent e = steps[i].event;
    EXPECT_EQ(texts(merge.take(std::move(e))), steps[i].sent) << what << ", step " << i;
  }
}

}  // namespace

TEST(TwoWays, MulticastKeepsTheRecordAndByAddressTakesOnlyItsOwn) {
  const auto amp = service("Amp", "amp.local.", 20, "S1");
  const auto typo = service("Other", "other.local.", 99, "S1");         // another name, the same serial
  // The host differs from Amp's only in case and the serial is a different one, so only a host
  // comparison that ignores case can match it.
  const auto sameHost = service("Alias", "AMP.local.", 98, "S7");       // another name, the same host
  const auto far = service("Far", "far.local.", 40, "S2");

  // The report from .77 sends nothing, but the sighting passes: the page already shows a record
  // named Amp.
  run("a by-address report of a multicast instance is held back, its removal too",
      {{multicast(amp), {"+Amp@198.51.100.20"}},
       {byAddress(service("Amp", "amp.local.", 77, "S1")), {}},
       {seenByAddress("Amp"), {"seen Amp (by address)"}},
       {goneByAddress("Amp"), {}}});
  // Unlike above, the sighting is dropped too, because the page was never given a record named
  // Other.
  run("one that shares a serial or host name with a multicast instance is held back",
      {{multicast(amp), {"+Amp@198.51.100.20"}},
       {byAddress(typo), {}},
       {seenByAddress("Other"), {}},
       {byAddress(sameHost), {}},
       {goneByAddress("Other"), {}}});
  // No "-Amp" is sent at the handover, since the name stays and only its address changes from .20
  // to .77. The last step shows that the record now belongs to the by-address side.
  run("when multicast loses it, the typed address's answer takes its place",
      {{multicast(amp), {"+Amp@198.51.100.20"}},
       {byAddress(service("Amp", "amp.local.", 77, "S1")), {}},
       {goneMulticast("Amp"), {"seen Amp", "+Amp@198.51.100.77", "seen Amp (by address)"}},
       {goneByAddress("Amp"), {"-Amp"}}});
  // Here the names differ, so the old record has to be removed before the held one is announced.
  run("a held one is sent once nothing multicast stands in its way",
      {{multicast(amp), {"+Amp@198.51.100.20"}},
       {byAddress(typo), {}},
       {goneMulticast("Amp"), {"-Amp", "+Other@198.51.100.99", "seen Other (by address)"}}});
  // The second removal finds no record left and sends nothing.
  run("a device multicast does not report passes both ways",
      {{byAddress(far), {"+Far@198.51.100.40"}},
       {seenByAddress("Far"), {"seen Far (by address)"}},
       {goneByAddress("Far"), {"-Far"}},
       {goneByAddress("Far"), {}}});
  // The takeover is a second "+Far" with .41 and no removal between. As the by-address report is
  // withdrawn before multicast loses the device, nothing is left to fall back on and the end is a
  // plain "-Far".
  run("multicast takes over a record by address; a later by-address removal leaves it",
      {{byAddress(far), {"+Far@198.51.100.40"}},
       {multicast(service("Far", "far.local.", 41, "S2")), {"+Far@198.51.100.41"}},
       {byAddress(far), {}},
       {goneByAddress("Far"), {}},
       {goneMulticast("Far"), {"-Far"}}});
}
