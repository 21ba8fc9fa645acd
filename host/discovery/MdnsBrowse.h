#pragma once
// The host command mdns_browse: every call shuts the running resolver down, puts a new
// one in the slot and forwards its browse reports to the calling window until the run
// ends. The handler runs on the bridge's worker thread and blocks for the whole run.
#include <functional>
#include <memory>

#include "bridge/Command.h"
#include "discovery/ManualDevices.h"
#include "discovery/mdns/AddressQuerier.h"
#include "discovery/mdns/Resolver.h"

namespace veluna::discovery {

inline constexpr const char* kServiceType = "_tesconnect._tcp.local.";

using ResolverFactory = std::function<Result<std::shared_ptr<mdns::ResolverApi>>()>;

// The real resolver on port 5353.
ResolverFactory systemResolverFactory();

class MdnsBrowse {
 public:
  // With `manual`, each run also asks the addresses the user added, by unicast, and
  // reports what they answer in the same stream.
  explicit MdnsBrowse(ResolverFactory factory = systemResolverFactory(), std::shared_ptr<ManualDevices> manual = nullptr,
                      mdns::AddressQuerierOptions addressOptions = {});
  ~MdnsBrowse();

  // For bridge.registerCommand("mdns_browse", ...). Copies share this object's slot.
  bridge::CommandHandler handler();
  // One call, on the calling thread: what the handler does.
  void call(const bridge::CallContext& ctx, bridge::Responder reply);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace veluna::discovery
