#pragma once
// The transfers of the upload service that are running now, by the page's transfer id, so
// that "plugin:upload|cancel" can stop one. Any thread may call any member.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "log/Result.h"

namespace veluna::services {

// One transfer's stop signal. The transfer sets a waker while it waits on the network, so
// that a cancel ends the wait at once instead of at the next timer tick.
class CancelSignal {
 public:
  void cancel();
  bool cancelled() const;
  // Installed by the waiting transfer, cleared (empty function) before its wait ends for good.
  void setWaker(std::function<void()> waker);

 private:
  mutable std::mutex m_;
  bool cancelled_ = false;
  std::function<void()> waker_;
};

class RunningTransfers {
 public:
  // Held for as long as the transfer runs; dropping it frees the id.
  class Entry {
   public:
    Entry(std::shared_ptr<RunningTransfers> table, std::uint32_t id, std::shared_ptr<CancelSignal> signal);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    CancelSignal& signal() const { return *signal_; }

   private:
    std::shared_ptr<RunningTransfers> table_;
    std::uint32_t id_;
    std::shared_ptr<CancelSignal> signal_;
  };

  // Fails when a transfer with this id is already running: ids tell progress reports apart.
  static Result<std::unique_ptr<Entry>> enter(const std::shared_ptr<RunningTransfers>& table, std::uint32_t id);
  // True when a running transfer had this id (it now ends with the cancel error).
  bool cancel(std::uint32_t id);

 private:
  void leave(std::uint32_t id, const CancelSignal* signal);

  std::mutex m_;
  std::map<std::uint32_t, std::shared_ptr<CancelSignal>> running_;
};

}  // namespace veluna::services
