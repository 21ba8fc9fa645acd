#include "discovery/mdns/AddressResolver.h"

#include <algorithm>
#include <condition_variable>
#include <map>

#include "discovery/mdns/UnicastNet.h"
#include "log/Log.h"

namespace veluna::mdns {

namespace {
// One name lookup on a thread of its own: the system's resolver cannot be interrupted,
// and one that waits for a DNS server that does not answer held the thread (and a
// reload of the page behind it) for about 10 s per host name.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool cancelled = false;
  std::vector<net::Endpoint> endpoints;
  std::string why;
};
}  // namespace

struct AddressResolver::Impl : AddressQuerier::Io {
  net::Handle sock4 = net::kInvalid;
  net::Handle sock6 = net::kInvalid;
  net::Wakeup wakeup;
  std::thread thread;

  mutable std::mutex mutex;  // guards the three below
  std::optional<std::vector<ManualAddress>> next;
  bool stopping_ = false;
  std::shared_ptr<Lookup> waiting;  // the lookup the thread waits for, if any

  Millis lookupDeadline;
  // Lookups that passed their deadline and still run, by host: not started again until
  // they end, so a silent DNS server does not gather threads.
  std::map<std::string, std::shared_ptr<Lookup>> late;

  AddressQuerier querier;  // the thread's only

  Impl(const std::string& type, AddressQuerier::EventFn events, AddressQuerierOptions options)
      : lookupDeadline(options.lookupDeadline), querier(*this, type, std::move(events), options) {}

  bool stopping() const override {
    std::lock_guard lock(mutex);
    return stopping_;
  }

  void stop() {
    std::shared_ptr<Lookup> job;
    {
      std::lock_guard lock(mutex);
      stopping_ = true;
      job = waiting;
    }
    if (job) {
      std::lock_guard lock(job->mutex);
      job->cancelled = true;
      job->done.notify_all();
    }
    net::signal(wakeup);
  }

  void send(const net::Endpoint& to, std::span<const uint8_t> packet) override {
    net::Handle h = to.address.family == 4 ? sock4 : sock6;
    if (h != net::kInvalid) net::sendTo(h, to, packet);
  }
  std::vector<net::Endpoint> lookup(const ManualAddress& address, std::string& why) override {
    if (auto it = late.find(address.host); it != late.end()) {
      std::lock_guard lock(it->second->mutex);
      if (!it->second->finished) {
        why = "the name lookup has not answered yet";
        return {};
      }
      late.erase(it);
    }
    auto job = std::make_shared<Lookup>();
    {
      std::lock_guard lock(mutex);
      if (stopping_) return {};
      waiting = job;
    }
    std::thread([job, host = address.host, port = address.port] {
      std::string reason;
      auto found = net::lookupHost(host, port, reason);
      std::lock_guard lock(job->mutex);
      job->endpoints = std::move(found);
      job->why = std::move(reason);
      job->finished = true;
      job->done.notify_all();
    }).detach();
    std::unique_lock lock(job->mutex);
    job->done.wait_for(lock, lookupDeadline, [&] { return job->finished || job->cancelled; });
    const bool finished = job->finished;
    std::vector<net::Endpoint> out = std::move(job->endpoints);
    why = finished ? job->why : job->cancelled ? "stopped" : "the name lookup took longer than " +
                                                              std::to_string(lookupDeadline.count()) + " ms";
    lock.unlock();
    {
      std::lock_guard guard(mutex);
      waiting.reset();
    }
    if (!finished) late[address.host] = job;
    return out;
  }

  void run() {
    std::vector<uint8_t> buffer(kMaxPacket + 1);
    while (true) {
      std::optional<std::vector<ManualAddress>> list;
      {
        std::lock_guard lock(mutex);
        if (stopping_) return;
        list.swap(next);
      }
      if (list) querier.setAddresses(*list, Clock::now());
      if (Clock::now() >= querier.nextWake()) querier.onTimer(Clock::now());
      auto waitMs = std::chrono::duration_cast<Millis>(querier.nextWake() - Clock::now()).count() + 1;
      int timeout = static_cast<int>(std::clamp<int64_t>(waitMs, 0, 60000));
      std::vector<net::Handle> handles{wakeup.readEnd, sock4, sock6};
      std::vector<bool> ready;
      net::waitReadable(handles, ready, timeout);
      if (ready[0]) net::drain(wakeup.readEnd);
      for (int i : {1, 2}) {
        if (!ready[i]) continue;
        for (int n = 0; n < 64; ++n) {
          auto r = net::receive(handles[i], buffer);
          if (!r) break;
          if (r->size > kMaxPacket) continue;
          querier.onDatagram(std::span<const uint8_t>(buffer.data(), r->size), r->source, r->sourcePort, Clock::now());
        }
      }
    }
  }
};

AddressResolver::AddressResolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<AddressResolver>> AddressResolver::start(const std::string& serviceType,
                                                                  AddressQuerier::EventFn events,
                                                                  AddressQuerierOptions options) {
  auto impl = std::make_unique<Impl>(serviceType, std::move(events), options);
  std::string why;
  if (auto s = net::openUnicastSocket(4))
    impl->sock4 = s.value();
  else
    why = "IPv4: " + s.error();
  if (auto s = net::openUnicastSocket(6))
    impl->sock6 = s.value();
  else
    why += (why.empty() ? "" : "; ") + std::string("IPv6: ") + s.error();
  if (impl->sock4 == net::kInvalid && impl->sock6 == net::kInvalid) return Error{"no unicast socket: " + why};
  if (!why.empty()) log::debug("mDNS by address: " + why);
  impl->wakeup = net::openWakeup();
  if (impl->wakeup.readEnd == net::kInvalid) {
    net::closeHandle(impl->sock4);
    net::closeHandle(impl->sock6);
    return Error{"no wake-up handle"};
  }
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<AddressResolver>(new AddressResolver(std::move(impl)));
}

void AddressResolver::setAddresses(std::vector<ManualAddress> addresses) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->next = std::move(addresses);
  }
  net::signal(impl_->wakeup);
}

AddressResolver::~AddressResolver() {
  impl_->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  net::closeHandle(impl_->sock4);
  net::closeHandle(impl_->sock6);
  net::closeWakeup(impl_->wakeup);
}

}  // namespace veluna::mdns
