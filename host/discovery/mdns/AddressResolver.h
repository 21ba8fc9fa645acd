#pragma once
// The thread that runs an AddressQuerier: it owns two ephemeral UDP sockets (IPv4 and
// IPv6), waits on them and on the querier's timers, and hands every report to `events`
// (on its own thread). setAddresses may be called from any thread; the destructor stops
// and joins the thread.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/mdns/AddressQuerier.h"
#include "discovery/mdns/Net.h"
#include "log/Result.h"

namespace veluna::mdns {

class AddressResolver {
 public:
  static Result<std::unique_ptr<AddressResolver>> start(const std::string& serviceType, AddressQuerier::EventFn events,
                                                         AddressQuerierOptions options = {});
  ~AddressResolver();
  AddressResolver(const AddressResolver&) = delete;
  AddressResolver& operator=(const AddressResolver&) = delete;

  void setAddresses(std::vector<ManualAddress> addresses);

  struct Impl;

 private:
  explicit AddressResolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veluna::mdns
