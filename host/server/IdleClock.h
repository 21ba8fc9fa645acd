#pragma once
// When each connection last moved a byte, to close the ones idle past a timeout without
// looking at every connection on each wake. Platform-free; the server's thread only.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace veluna::server {

template <typename Id>
class IdleClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  void touch(Id id, Time now) {
    auto [it, added] = last_.emplace(id, now);
    if (!added) {
      order_.erase({it->second, id});
      it->second = now;
    }
    order_.emplace(now, id);
  }
  void forget(Id id) {
    auto it = last_.find(id);
    if (it == last_.end()) return;
    order_.erase({it->second, id});
    last_.erase(it);
  }
  // The connections idle for `timeout` or longer at `now`, longest idle first.
  std::vector<Id> expired(Time now, std::chrono::milliseconds timeout) const {
    std::vector<Id> out;
    for (auto it = order_.begin(); it != order_.end() && now - it->first >= timeout; ++it) out.push_back(it->second);
    return out;
  }
  // When the next connection falls idle; nullopt when none is open.
  std::optional<Time> nextDeadline(std::chrono::milliseconds timeout) const {
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first + timeout;
  }

 private:
  std::map<Id, Time> last_;
  std::set<std::pair<Time, Id>> order_;
};

}  // namespace veluna::server
