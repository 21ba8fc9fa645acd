#include "discovery/MdnsBrowse.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

#include "discovery/MdnsEntry.h"
#include "discovery/TwoWays.h"
#include "discovery/mdns/AddressResolver.h"
#include "discovery/SharedLock.h"
#include "log/Log.h"

namespace veluna::discovery {

namespace {
const char* const kBrokenSlot = "MDNS resolver slot is broken: an earlier resolver could not be created";

struct RunFailure {
  std::string message;
};
}  // namespace

ResolverFactory systemResolverFactory() {
  return []() -> Result<std::shared_ptr<mdns::ResolverApi>> {
    auto r = mdns::Resolver::create();
    if (!r) {
      log::debug("mDNS: " + r.error());
      return Error{r.error()};
    }
    return std::shared_ptr<mdns::ResolverApi>(r.value());
  };
}

// The resolver slot: created on first use, replaced by every call, never emptied.
struct MdnsBrowse::State {
  State(ResolverFactory f, std::shared_ptr<ManualDevices> m, mdns::AddressQuerierOptions o)
      : factory(std::move(f)), manual(std::move(m)), addressOptions(o) {}
  ResolverFactory factory;
  std::shared_ptr<ManualDevices> manual;
  mdns::AddressQuerierOptions addressOptions;

  std::mutex firstUse;
  enum class Creation { NotYet, Done, Failed } creation = Creation::NotYet;

  WriterPreferringSharedMutex lock;
  std::shared_ptr<mdns::ResolverApi> resolver;  // under `lock`
  bool broken = false;                          // under `lock`
};

MdnsBrowse::MdnsBrowse(ResolverFactory factory, std::shared_ptr<ManualDevices> manual,
                       mdns::AddressQuerierOptions addressOptions)
    : state_(std::make_shared<State>(std::move(factory), std::move(manual), addressOptions)) {}
MdnsBrowse::~MdnsBrowse() = default;

bridge::CommandHandler MdnsBrowse::handler() {
  auto self = std::make_shared<MdnsBrowse>(*this);
  return [self](const bridge::Json&, const bridge::CallContext& ctx, bridge::Responder reply) {
    self->call(ctx, std::move(reply));
  };
}

namespace {

void send(const bridge::CallContext& ctx, const char* event, bridge::Json payload) {
  if (!ctx.events) throw RunFailure{"cannot send " + std::string(event) + ": no event sink"};
  try {
    ctx.events->emitTo(ctx.windowLabel, event, std::move(payload));
  } catch (const std::exception& e) {
    throw RunFailure{"cannot send " + std::string(event) + ": " + e.what()};
  }
}

bridge::Json seenOnPayload(const mdns::ServiceSeenOn& seen) {
  bridge::Json interfaces = bridge::Json::array();
  for (const auto& i : seen.interfaces)
    interfaces.push_back(bridge::Json{{"name", toUtf8Lossy(i.name)}, {"address", i.ipv4}});
  return bridge::Json{{"name", toUtf8Lossy(seen.fullName)}, {"interfaces", std::move(interfaces)}, {"byAddress", seen.byAddress}};
}

// Sends one report of the resolver on (or logs it); false once the search has stopped.
// Its debug records are made only when kept: a burst brings thousands of reports.
bool forward(const bridge::CallContext& ctx, const mdns::BrowseEvent& event) {
  const bool debug = log::enabled(log::Level::Debug);
  if (auto* resolved = std::get_if<mdns::ServiceResolved>(&event)) {
    bridge::Json entry = mdnsEntry(resolved->service);
    if (debug) log::debug("MDNS_SCAN_ADD: " + entry["name"].get<std::string>());
    send(ctx, "MDNS_SCAN_ADD", std::move(entry));
  } else if (auto* removed = std::get_if<mdns::ServiceRemoved>(&event)) {
    std::string name = toUtf8Lossy(removed->fullName);
    if (debug) log::debug("MDNS_SCAN_REMOVE: " + name);
    send(ctx, "MDNS_SCAN_REMOVE", bridge::Json(name));
  } else if (auto* seen = std::get_if<mdns::ServiceSeenOn>(&event)) {
    bridge::Json payload = seenOnPayload(*seen);
    if (debug) log::debug("MDNS_SCAN_INTERFACE: " + payload["name"].get<std::string>());
    send(ctx, "MDNS_SCAN_INTERFACE", std::move(payload));
  } else if (std::holds_alternative<mdns::SearchStopped>(event)) {
    log::debug("MDNS service stopped");
    return false;
  } else if (debug) {
    log::debug("MDNS unhandled event: " + mdns::describe(event));
  }
  return true;
}

// The addresses the user added, asked by unicast for as long as the run lasts; their
// reports join the resolver's stream.
class AddressRun {
 public:
  AddressRun(const std::shared_ptr<ManualDevices>& manual, const mdns::EventStream& stream,
             mdns::AddressQuerierOptions options)
      : manual_(manual) {
    if (!manual_) return;
    auto started = mdns::AddressResolver::start(
        kServiceType, [stream](const mdns::BrowseEvent& e) { stream->push(e); }, options);
    if (!started) {
      log::warn("MDNS: devices added by address cannot be asked: " + started.error());
      return;
    }
    resolver_ = std::move(started.value());
    mdns::AddressResolver* r = resolver_.get();
    manual_->setListener([r](const std::vector<mdns::ManualAddress>& list) { r->setAddresses(list); });
    resolver_->setAddresses(manual_->list());
  }
  ~AddressRun() {
    if (resolver_) manual_->setListener(nullptr);
  }

 private:
  std::shared_ptr<ManualDevices> manual_;
  std::unique_ptr<mdns::AddressResolver> resolver_;
};

}  // namespace

void MdnsBrowse::call(const bridge::CallContext& ctx, bridge::Responder reply) {
  State& s = *state_;
  try {
    // Step 1: the slot's resolver exists from the first call on.
    {
      std::lock_guard once(s.firstUse);
      if (s.creation == State::Creation::NotYet) {
        auto made = s.factory();
        if (!made) {
          s.creation = State::Creation::Failed;
          throw RunFailure{"Failed to create daemon"};
        }
        std::lock_guard w(s.lock);
        s.resolver = made.value();
        s.creation = State::Creation::Done;
      } else if (s.creation == State::Creation::Failed) {
        throw RunFailure{"MDNS resolver slot is broken: its first resolver could not be created"};
      }
    }
    // Step 2: stop whatever runs on the current resolver.
    {
      std::shared_lock r(s.lock);
      if (s.broken) throw RunFailure{kBrokenSlot};
      auto status = s.resolver->shutdown();
      if (!status) throw RunFailure{"Failed to shutdown mdns_daemon"};
      while (auto report = status.value()->pop())
        if (*report != mdns::DaemonStatus::Shutdown) log::warn("MDNS unhandled event: " + mdns::statusName(*report));
    }
    // Step 3: a fresh resolver in its place.
    {
      std::lock_guard w(s.lock);
      if (s.broken) throw RunFailure{kBrokenSlot};
      auto made = s.factory();
      if (!made) {
        s.broken = true;
        throw RunFailure{"Failed to create daemon"};
      }
      s.resolver = made.value();
    }
    log::debug("Starting/Restarting MDNS scan");
    // Steps 5 to 7: browse, forwarding every report as it comes. The queries by address
    // end after the slot's lock is given up (declared outside its scope): their thread
    // may be in a name lookup, and a join under the lock kept the next call from
    // replacing the resolver until it returned.
    std::optional<AddressRun> byAddress;
    {
      std::shared_lock r(s.lock);
      if (s.broken) throw RunFailure{kBrokenSlot};
      auto events = s.resolver->browse(kServiceType);
      if (!events) throw RunFailure{"Failed to browse"};
      byAddress.emplace(s.manual, events.value(), s.addressOptions);
      TwoWays twoWays;
      // The resolver hands its reports over in batches. The sink is told to pass what it
      // has on once nothing more is waiting, after kFlushEvery reports, or once the
      // oldest has waited kFlushAfter: a sink that writes may write once for many
      // reports (under a flood a write per report, each waking the reader, cost as much
      // as the querier itself), and none waits behind a stream that never runs dry.
      constexpr size_t kFlushEvery = 256;
      constexpr auto kFlushAfter = std::chrono::milliseconds(3);
      size_t unflushed = 0;
      auto since = std::chrono::steady_clock::now();
      const auto flush = [&] {
        if (unflushed && ctx.events) ctx.events->flush();
        unflushed = 0;
      };
      // Reports passed on are let go of once the stream runs dry (or after kSpentAtMost),
      // not one by one: the resolver's thread made them, and freeing its memory here while
      // it takes in a burst made the two threads fight over its heap; a burst took a third
      // longer to pass on.
      constexpr size_t kSpentAtMost = 4096;
      std::vector<mdns::BrowseEvent> spent;
      std::vector<std::deque<mdns::BrowseEvent>> spentBatches;
      const auto letGo = [&] {
        spent.clear();
        spentBatches.clear();
      };
      for (bool stopped = false; !stopped;) {
        auto batch = events.value()->tryPopAll();
        if (batch.empty()) {
          flush();
          letGo();
          batch = events.value()->popAll();
          if (batch.empty()) break;
        } else if (spent.size() >= kSpentAtMost) {
          letGo();
        }
        for (auto& item : batch) {
          for (auto& out : twoWays.take(std::move(item))) {
            if (!forward(ctx, out)) {
              stopped = true;
              break;
            }
            spent.push_back(std::move(out));
            // Also a report that sends nothing counts: its log record may wait for the flush.
            if (unflushed++ == 0) since = std::chrono::steady_clock::now();
          }
          if (stopped) break;
          if (unflushed >= kFlushEvery || (unflushed && std::chrono::steady_clock::now() - since >= kFlushAfter))
            flush();
        }
        spentBatches.push_back(std::move(batch));
      }
      flush();
    }
    byAddress.reset();
    reply.resolve(nullptr);
  } catch (const RunFailure& f) {
    // The run ends here; the rest of the application goes on.
    log::error(f.message);
    reply.reject(f.message);
  }
}

}  // namespace veluna::discovery
