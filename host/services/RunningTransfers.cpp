#include "services/RunningTransfers.h"

#include <utility>

namespace veluna::services {

void CancelSignal::cancel() {
  std::lock_guard lock(m_);
  cancelled_ = true;
  if (waker_) waker_();
}

bool CancelSignal::cancelled() const {
  std::lock_guard lock(m_);
  return cancelled_;
}

void CancelSignal::setWaker(std::function<void()> waker) {
  std::lock_guard lock(m_);
  waker_ = std::move(waker);
}

RunningTransfers::Entry::Entry(std::shared_ptr<RunningTransfers> table, std::uint32_t id,
                               std::shared_ptr<CancelSignal> signal)
    : table_(std::move(table)), id_(id), signal_(std::move(signal)) {}

RunningTransfers::Entry::~Entry() { table_->leave(id_, signal_.get()); }

Result<std::unique_ptr<RunningTransfers::Entry>> RunningTransfers::enter(const std::shared_ptr<RunningTransfers>& table,
                                                                         std::uint32_t id) {
  auto signal = std::make_shared<CancelSignal>();
  {
    std::lock_guard lock(table->m_);
    if (!table->running_.emplace(id, signal).second)
      return Error{"a transfer with id " + std::to_string(id) + " is already running"};
  }
  return std::make_unique<Entry>(table, id, std::move(signal));
}

bool RunningTransfers::cancel(std::uint32_t id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(m_);
    auto it = running_.find(id);
    if (it == running_.end()) return false;
    signal = it->second;
  }
  signal->cancel();
  return true;
}

void RunningTransfers::leave(std::uint32_t id, const CancelSignal* signal) {
  std::lock_guard lock(m_);
  auto it = running_.find(id);
  if (it != running_.end() && it->second.get() == signal) running_.erase(it);
}

}  // namespace veluna::services
