#include "discovery/mdns/BrowseEvent.h"

namespace veluna::mdns {
namespace {
struct Describe {
  std::string operator()(const SearchStarted& e) const { return "SearchStarted(" + e.serviceType + ")"; }
  std::string operator()(const ServiceFound& e) const {
    return "ServiceFound(" + e.serviceType + ", " + e.fullName + ")";
  }
  std::string operator()(const ServiceResolved& e) const {
    std::string s = "ServiceResolved(" + e.service.fullName + ", " + e.service.host + ", " +
                    std::to_string(e.service.port) + ", [";
    for (size_t i = 0; i < e.service.addresses.size(); ++i)
      s += (i ? ", " : "") + formatScoped(e.service.addresses[i]);
    return s + "])";
  }
  std::string operator()(const ServiceRemoved& e) const {
    return "ServiceRemoved(" + e.serviceType + ", " + e.fullName + ")";
  }
  std::string operator()(const SearchStopped& e) const { return "SearchStopped(" + e.serviceType + ")"; }
  std::string operator()(const ServiceSeenOn& e) const {
    std::string s = "ServiceSeenOn(" + e.fullName + ", [";
    for (size_t i = 0; i < e.interfaces.size(); ++i) s += (i ? ", " : "") + e.interfaces[i].name + " " + e.interfaces[i].ipv4;
    return s + (e.byAddress ? "], by address)" : "])");
  }
};
}  // namespace

std::string describe(const BrowseEvent& event) { return std::visit(Describe{}, event); }

}  // namespace veluna::mdns
