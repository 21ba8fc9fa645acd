#pragma once
// The DNS-SD resolver: one thread owns the sockets, the interfaces and the Querier;
// commands reach it through a channel and reports leave it through blocking queues that
// close when it stops. The public methods may be called from any thread.
#include <chrono>
#include <memory>
#include <string>

#include "discovery/mdns/BlockingQueue.h"
#include "discovery/mdns/BrowseEvent.h"
#include "discovery/mdns/Querier.h"
#include "log/Result.h"

namespace veluna::mdns {

enum class DaemonStatus { Running, Shutdown };
std::string statusName(DaemonStatus status);  // "Running", "Shutdown"

using StatusStream = std::shared_ptr<BlockingQueue<DaemonStatus>>;
using EventStream = std::shared_ptr<BlockingQueue<BrowseEvent>>;

// What the discovery service asks of a resolver; tests put fakes behind it.
class ResolverApi {
 public:
  virtual ~ResolverApi() = default;
  // Asks the resolver to stop; the stream reports until it has stopped, then closes.
  // Every browse stream of the resolver reports SearchStopped and closes.
  virtual Result<StatusStream> shutdown() = 0;
  // A continuous browse for `serviceType` ("_x._tcp.local.").
  virtual Result<EventStream> browse(const std::string& serviceType) = 0;
};

struct ResolverOptions {
  QuerierOptions querier;
  std::chrono::milliseconds rescanInterval{5000};  // safety net beside netlink
  uint16_t port = 5353;
  // Heap the resolver's thread touches before its first query (prepareWorkingMemory()):
  // about what a burst of 1,000 devices takes in.
  size_t workingMemory = 6u << 20;
};

class Resolver : public ResolverApi {
 public:
  // Opens the sockets and starts the thread; fails when no socket can be opened.
  static Result<std::shared_ptr<Resolver>> create(ResolverOptions options = {});
  ~Resolver() override;  // stops the thread if still running
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  Result<StatusStream> shutdown() override;
  Result<EventStream> browse(const std::string& serviceType) override;

  struct Impl;

 private:
  explicit Resolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veluna::mdns
