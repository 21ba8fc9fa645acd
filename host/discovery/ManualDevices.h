#pragma once
// The addresses the user added to reach devices by unicast, kept in ".manual-devices" (a
// JSON list of texts) in the configuration folder, and the host commands that list, add
// and remove them. The running discovery subscribes to changes. Any thread.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/Command.h"
#include "discovery/mdns/ManualAddress.h"

namespace veluna::discovery {

class ManualDevices {
 public:
  static constexpr size_t kMaxAddresses = 64;
  static constexpr size_t kMaxFileBytes = 64 * 1024;  // 64 addresses of the longest kind, written out, fit
  using Listener = std::function<void(const std::vector<mdns::ManualAddress>&)>;

  // Reads the file if it exists; entries that do not parse are left out with a warning.
  explicit ManualDevices(std::filesystem::path file);

  std::vector<mdns::ManualAddress> list() const;
  // The canonical text added (an address already listed is not added twice), or why not.
  Result<std::string> add(const std::string& typed);
  // False when it was not listed.
  Result<bool> remove(const std::string& typed);

  // One listener at a time (the discovery run); called with the new list after each change.
  void setListener(Listener listener);

  // manual_devices_list -> [texts]; manual_devices_add {address} -> text;
  // manual_devices_remove {address} -> bool.
  bridge::CommandHandler listHandler();
  bridge::CommandHandler addHandler();
  bridge::CommandHandler removeHandler();

 private:
  std::string save() const;  // under mutex_; "" or why it failed
  void notify();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<mdns::ManualAddress> addresses_;
  Listener listener_;
};

}  // namespace veluna::discovery
