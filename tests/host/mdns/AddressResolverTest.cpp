// The querier by address on its own thread and real sockets, against a device of this
// test's own on loopback: asked at a typed address and at a host name the system looks
// up (from its hosts file: no query leaves the machine).
#include "discovery/mdns/AddressResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "discovery/mdns/BlockingQueue.h"
#include "discovery/mdns/UnicastNet.h"

using namespace veluna::mdns;
using namespace std::chrono_literals;

namespace {

const std::string kType = "_tesconnect._tcp.local.";

ResourceRecord rec(const std::string& name, RrType type) {
  ResourceRecord r;
  r.name = Name::fromText(name);
  r.type = static_cast<uint16_t>(type);
  r.ttl = 60;
  return r;
}

// Answers every legacy query for the service type with one instance, whole.
class LoopbackDevice {
 public:
  LoopbackDevice() {
    auto s = net::openUnicastSocket(4);
    if (!s) return;
    sock_ = s.value();
    port_ = net::localPort(sock_);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    net::closeHandle(sock_);
  }
  uint16_t port() const { return port_; }
  int queries() const { return queries_; }

 private:
  void run() {
    std::vector<uint8_t> buffer(kMaxPacket + 1);
    while (!stop_) {
      std::vector<bool> ready;
      net::waitReadable({sock_}, ready, 50);
      if (!ready[0]) continue;
      while (auto r = net::receive(sock_, buffer)) {
        auto parsed = parseMessage(std::span<const uint8_t>(buffer.data(), std::min(r->size, buffer.size())));
        if (!parsed || parsed->message.questions.size() != 1) continue;
        ++queries_;
        Message m;
        m.id = parsed->message.id;
        m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
        m.questions = parsed->message.questions;
        auto p = rec(kType, RrType::PTR);
        p.ptr = Name::fromText("Loop Amp." + kType);
        auto srv = rec("Loop Amp." + kType, RrType::SRV);
        srv.srv = SrvData{0, 0, 8080, Name::fromText("loop-amp.local.")};
        auto txt = rec("Loop Amp." + kType, RrType::TXT);
        txt.txt = {"serial=LOOP-1"};
        auto a = rec("loop-amp.local.", RrType::A);
        a.address = {127, 0, 0, 1};
        m.answers = {p, srv, txt, a};
        net::Endpoint back{r->source, 0, r->sourcePort};
        net::sendTo(sock_, back, buildMessage(m));
      }
    }
  }

  net::Handle sock_ = net::kInvalid;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

std::optional<ResolvedService> firstResolved(BlockingQueue<BrowseEvent>& events) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;)
    if (auto e = events.popFor(100ms))
      if (auto* r = std::get_if<ServiceResolved>(&*e)) return r->service;
  return std::nullopt;
}

}  // namespace

TEST(AddressResolver, FindsALoopbackDeviceByAddressAndByName) {
  LoopbackDevice device;
  ASSERT_NE(device.port(), 0);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    BlockingQueue<BrowseEvent> events;
    auto started = AddressResolver::start(kType, [&](const BrowseEvent& e) { events.push(e); });
    ASSERT_TRUE(started) << started.error();
    started.value()->setAddresses({parseManualAddress(host + ":" + std::to_string(device.port())).value()});
    auto found = firstResolved(events);
    ASSERT_TRUE(found) << host;
    EXPECT_EQ(found->fullName, "Loop Amp." + kType) << host;
    EXPECT_EQ(found->port, 8080) << host;
    ASSERT_EQ(found->addresses.size(), 1u) << host;
    EXPECT_EQ(formatScoped(found->addresses[0]), "127.0.0.1") << host;
  }
  EXPECT_GE(device.queries(), 2);
}
