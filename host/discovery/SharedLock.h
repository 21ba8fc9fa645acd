#pragma once
// A reader-writer lock that prefers writers: once a writer waits, new readers wait
// behind it, so a call that wants to replace the resolver is not starved by browsing
// calls. Any thread; not recursive.
#include <condition_variable>
#include <mutex>

namespace veluna::discovery {

class WriterPreferringSharedMutex {
 public:
  void lock_shared() {
    std::unique_lock l(m_);
    ++readersWaiting_;
    cv_.wait(l, [&] { return !writer_ && writersWaiting_ == 0; });
    --readersWaiting_;
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard l(m_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock l(m_);
    ++writersWaiting_;
    cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
  }
  void unlock() {
    std::lock_guard l(m_);
    writer_ = false;
    cv_.notify_all();
  }
  // For tests: how many writers, and how many readers, wait now.
  int writersWaiting() const {
    std::lock_guard l(m_);
    return writersWaiting_;
  }
  int readersWaiting() const {
    std::lock_guard l(m_);
    return readersWaiting_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  int readersWaiting_ = 0;
  bool writer_ = false;
};

}  // namespace veluna::discovery
