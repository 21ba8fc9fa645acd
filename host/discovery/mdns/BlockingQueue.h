#pragma once
// An unbounded queue whose reader blocks until an item arrives or the queue is closed.
// Any thread may push, pop or close.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace veluna::mdns {

template <typename T>
class BlockingQueue {
 public:
  // False once closed: the item is dropped.
  bool push(T item) {
    {
      std::lock_guard lock(m_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  // Several items under one lock and one wake-up: a reader that takes them with popAll
  // then handles them in one go. False once closed: the items are dropped.
  // `items` is left empty either way.
  bool pushAll(std::vector<T>& items) {
    bool open;
    {
      std::lock_guard lock(m_);
      open = !closed_;
      if (open)
        for (auto& item : items) items_.push_back(std::move(item));
    }
    items.clear();
    if (open) cv_.notify_one();
    return open;
  }
  // Everything queued, once there is anything; empty once the queue is closed and drained.
  std::deque<T> popAll() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    std::deque<T> all;
    all.swap(items_);
    return all;
  }
  // Everything queued now, without waiting: empty when there is nothing.
  std::deque<T> tryPopAll() {
    std::deque<T> all;
    std::lock_guard lock(m_);
    all.swap(items_);
    return all;
  }
  // The next item, or nullopt once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  template <typename Duration>
  std::optional<T> popFor(Duration d) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, d, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace veluna::mdns
