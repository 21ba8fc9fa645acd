#include "discovery/mdns/Resolver.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "discovery/mdns/Net.h"
#include "discovery/mdns/WorkingMemory.h"
#include "log/Log.h"

namespace veluna::mdns {

std::string statusName(DaemonStatus status) { return status == DaemonStatus::Running ? "Running" : "Shutdown"; }

namespace {
struct BrowseCommand {
  std::string serviceType;
  EventStream stream;
};
struct ShutdownCommand {
  StatusStream status;
};
using Command = std::variant<BrowseCommand, ShutdownCommand>;

IpAddress firstV4(const NetInterface& ni) { return ni.v4.empty() ? IpAddress{} : ni.v4.front().address; }

// A site's devices all answer a browse at once: at 1,000 and more the default buffer
// (about 200 KB) overflowed and most of the burst was lost, to be found only by later
// queries of the schedule.
constexpr size_t kReceiveBuffer = 4 * 1024 * 1024;
constexpr size_t kBatch = 32;  // datagrams per receive call
constexpr auto kHoldAtMost = std::chrono::milliseconds(2);
}  // namespace

struct Resolver::Impl : Transport {
  ResolverOptions options;
  net::Handle sock4 = net::kInvalid;
  net::Handle sock6 = net::kInvalid;
  net::Handle watch = net::kInvalid;
  net::Wakeup wakeup;
  std::thread thread;

  std::mutex mutex;  // guards commands and stopped
  std::deque<Command> commands;
  bool stopped = false;

  // Resolver thread only from here on.
  Querier querier;
  std::map<uint32_t, NetInterface> selected;
  std::set<std::pair<uint32_t, int>> joined, failed;
  // Each browse's reports, held while one wake's work runs and then handed over at once:
  // one lock and one wake-up of the reader per wake, not per report (a flood makes
  // thousands of reports a second). Never longer than kHoldAtMost, though: a wake may
  // take in hundreds of datagrams, and reports held until the last of them was read came
  // all at once, the first a good part of a second after it had resolved.
  struct Browser {
    EventStream stream;
    std::vector<BrowseEvent> held;
    TimePoint heldSince;  // when the oldest of `held` came
  };
  std::deque<Browser> browsers;  // a deque: the querier's callbacks point at its elements
  std::array<uint32_t, 2> kernelDrops{};  // per socket (IPv4, IPv6), as the socket last told

  explicit Impl(ResolverOptions o) : options(o), querier(*this, o.querier) {}

  void send(uint32_t ifindex, int family, std::span<const uint8_t> packet) override {
    net::Handle h = family == 4 ? sock4 : sock6;
    auto it = selected.find(ifindex);
    if (h == net::kInvalid || it == selected.end()) return;
    net::sendToGroup(h, family, ifindex, firstV4(it->second), packet, options.port);
  }

  bool post(Command c) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return false;
      commands.push_back(std::move(c));
    }
    net::signal(wakeup);
    return true;
  }

  void rescan(TimePoint now) {
    auto found = net::listInterfaces();
    std::map<uint32_t, NetInterface> next;
    for (auto& ni : found) {
      NetInterface use = ni;
      for (int family : {4, 6}) {
        auto& prefixes = family == 4 ? use.v4 : use.v6;
        net::Handle h = family == 4 ? sock4 : sock6;
        if (prefixes.empty()) continue;
        std::pair key{ni.index, family};
        if (h == net::kInvalid || failed.count(key)) {
          prefixes.clear();
          continue;
        }
        if (!joined.count(key)) {
          std::string why;
          if (net::joinGroup(h, family, ni.index, firstV4(ni), why)) {
            joined.insert(key);
          } else {
            // A VPN adapter or the kernel's membership limit: that interface only.
            log::warn("mDNS: cannot join the IPv" + std::to_string(family) + " group on " + ni.name + ": " + why);
            failed.insert(key);
            prefixes.clear();
            continue;
          }
        }
      }
      if (!use.v4.empty() || !use.v6.empty()) next[ni.index] = std::move(use);
    }
    for (auto it = joined.begin(); it != joined.end();) {
      auto n = next.find(it->first);
      bool keep = n != next.end() && !(it->second == 4 ? n->second.v4 : n->second.v6).empty();
      if (keep) {
        ++it;
        continue;
      }
      auto old = selected.find(it->first);
      if (old != selected.end())
        net::leaveGroup(it->second == 4 ? sock4 : sock6, it->second, it->first, firstV4(old->second));
      it = joined.erase(it);
    }
    for (auto it = failed.begin(); it != failed.end();)
      it = next.count(it->first) || std::any_of(found.begin(), found.end(), [&](auto& f) { return f.index == it->first; })
               ? std::next(it)
               : failed.erase(it);
    bool same = next.size() == selected.size();
    if (same)
      for (auto& [idx, ni] : next) {
        auto o = selected.find(idx);
        if (o == selected.end() || !(o->second == ni)) same = false;
      }
    selected = std::move(next);
    if (!same) {
      std::vector<NetInterface> list;
      for (auto& [idx, ni] : selected) list.push_back(ni);
      querier.setInterfaces(list, now);
    }
  }

  void stop(StatusStream status) {
    querier.stopAll();
    handOver();
    for (auto& b : browsers) b.stream->close();
    browsers.clear();
    for (auto& [idx, family] : joined) {
      auto it = selected.find(idx);
      net::leaveGroup(family == 4 ? sock4 : sock6, family, idx, it == selected.end() ? IpAddress{} : firstV4(it->second));
    }
    const auto& c = querier.counters();
    log::debug("mDNS: stopped; " + std::to_string(c.received) + " datagrams, rejected: " +
               std::to_string(c.offLink) + " off-link, " + std::to_string(c.unselectedInterface) +
               " other interface, " + std::to_string(c.wrongPort) + " other port, " + std::to_string(c.malformed) +
               " malformed, " + std::to_string(c.skippedRecords) + " bad records; " +
               std::to_string(uint64_t{kernelDrops[0]} + kernelDrops[1]) +
               " dropped by the system for a full receive buffer");
    if (status) {
      status->push(DaemonStatus::Shutdown);
      status->close();
    }
  }

  void handOver() {
    for (auto& b : browsers)
      if (!b.held.empty()) b.stream->pushAll(b.held);
  }
  // Hands over what has waited kHoldAtMost.
  void handOverOld(TimePoint now) {
    for (auto& b : browsers)
      if (!b.held.empty() && now - b.heldSince >= kHoldAtMost) b.stream->pushAll(b.held);
  }

  void run() {
    net::ReceiveBatch batch(kBatch, kMaxPacket + 1);
    // The interfaces are known before the first command, so a browse that arrives at
    // once sends its first question on them at once.
    rescan(Clock::now());
    TimePoint nextRescan = Clock::now() + options.rescanInterval;
    while (true) {
      std::deque<Command> todo;
      {
        std::lock_guard lock(mutex);
        todo.swap(commands);
      }
      for (auto& c : todo) {
        if (auto* b = std::get_if<BrowseCommand>(&c)) {
          // Before the first query, and only by a resolver that browses: the application
          // makes one and stops it before the one it browses with.
          if (browsers.empty()) prepareWorkingMemory(options.workingMemory);
          Browser* browser = &browsers.emplace_back(Browser{b->stream, {}, {}});
          querier.browse(
              b->serviceType,
              [browser](BrowseEvent&& e) {
                if (browser->held.empty()) browser->heldSince = Clock::now();
                browser->held.push_back(std::move(e));
              },
              Clock::now());
        } else {
          std::deque<Command> late;
          {
            std::lock_guard lock(mutex);
            stopped = true;
            late.swap(commands);
          }
          stop(std::get<ShutdownCommand>(c).status);
          // Whatever came with or after the shutdown finds the resolver stopped.
          bool after = false;
          for (auto* list : {&todo, &late})
            for (auto& l : *list) {
              if (&l == &c) {
                after = true;
                continue;
              }
              if (list == &todo && !after) continue;
              if (auto* lb = std::get_if<BrowseCommand>(&l)) lb->stream->close();
              if (auto* ls = std::get_if<ShutdownCommand>(&l)) {
                ls->status->push(DaemonStatus::Shutdown);
                ls->status->close();
              }
            }
          return;
        }
      }
      TimePoint now = Clock::now();
      if (now >= nextRescan) {
        rescan(now);
        nextRescan = now + options.rescanInterval;
      }
      if (now >= querier.nextWake()) querier.onTimer(now);
      handOver();
      TimePoint wake = std::min(querier.nextWake(), nextRescan);
      auto waitMs = std::chrono::duration_cast<Millis>(wake - Clock::now()).count() + 1;
      int timeout = static_cast<int>(std::clamp<int64_t>(waitMs, 0, 60000));
      std::vector<net::Handle> handles{wakeup.readEnd, sock4, sock6, watch};
      std::vector<bool> ready;
      net::waitReadable(handles, ready, timeout);
      if (ready[0]) net::drain(wakeup.readEnd);
      for (int i : {1, 2}) {
        if (!ready[i]) continue;
        // At most 256 datagrams per wake, so commands and timers still get their turn.
        for (size_t total = 0; total < 256;) {
          const size_t n = net::receiveMany(handles[i], batch);
          total += n;
          for (size_t k = 0; k < n; ++k) {
            const net::Received& r = batch.got[k];
            if (r.droppedSoFar) kernelDrops[i - 1] = *r.droppedSoFar;
            if (r.size > kMaxPacket) continue;  // over 9000 bytes: dropped
            Datagram d;
            d.data = batch.data(k);
            d.source = r.source;
            d.sourcePort = r.sourcePort;
            d.ifindex = r.ifindex;
            d.toMulticast = r.toMulticast;
            d.hopLimit = r.hopLimit;
            const TimePoint at = Clock::now();
            querier.onDatagram(d, at);
            handOverOld(at);
          }
          if (n < batch.capacity()) break;
        }
      }
      if (ready[3]) {
        net::drain(watch);
        nextRescan = Clock::now();  // an interface or address changed
      }
      handOver();
    }
  }
};

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<Resolver>> Resolver::create(ResolverOptions options) {
  auto impl = std::make_unique<Impl>(options);
  std::string why;
  if (auto s = net::openMdnsSocket(4, options.port))
    impl->sock4 = s.value();
  else
    why = "IPv4: " + s.error();
  if (auto s = net::openMdnsSocket(6, options.port))
    impl->sock6 = s.value();
  else
    why += (why.empty() ? "" : "; ") + std::string("IPv6: ") + s.error();
  if (impl->sock4 == net::kInvalid && impl->sock6 == net::kInvalid) return Error{"no mDNS socket: " + why};
  if (!why.empty()) log::warn("mDNS: " + why);
  for (auto [family, h] : {std::pair{4, impl->sock4}, std::pair{6, impl->sock6}}) {
    if (h == net::kInvalid) continue;
    const size_t granted = net::growReceiveBuffer(h, kReceiveBuffer);
    log::debug("mDNS: IPv" + std::to_string(family) + " socket receive buffer: asked for " +
               std::to_string(kReceiveBuffer) + " bytes, granted " + std::to_string(granted));
  }
  impl->wakeup = net::openWakeup();
  if (impl->wakeup.readEnd == net::kInvalid) {
    net::closeHandle(impl->sock4);
    net::closeHandle(impl->sock6);
    return Error{"no wake-up handle"};
  }
  impl->watch = net::openInterfaceWatch();
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

Resolver::~Resolver() {
  shutdown();
  if (impl_->thread.joinable()) impl_->thread.join();
  net::closeHandle(impl_->sock4);
  net::closeHandle(impl_->sock6);
  net::closeHandle(impl_->watch);
  net::closeWakeup(impl_->wakeup);
}

Result<StatusStream> Resolver::shutdown() {
  auto status = std::make_shared<BlockingQueue<DaemonStatus>>();
  if (!impl_->post(ShutdownCommand{status})) {
    // Already stopped: say so at once, so a later run can replace this resolver.
    status->push(DaemonStatus::Shutdown);
    status->close();
  }
  return status;
}

Result<EventStream> Resolver::browse(const std::string& serviceType) {
  auto stream = std::make_shared<BlockingQueue<BrowseEvent>>();
  if (!impl_->post(BrowseCommand{serviceType, stream})) return Error{"the resolver has shut down"};
  return stream;
}

}  // namespace veluna::mdns
