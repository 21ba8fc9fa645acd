#include "discovery/SharedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>

using veluna::discovery::WriterPreferringSharedMutex;

TEST(WriterPreferringSharedMutex, NewReadersWaitBehindAWaitingWriter) {
  WriterPreferringSharedMutex lock;
  std::atomic<int> order{0};
  int writerAt = 0, lateReaderAt = 0;
  lock.lock_shared();  // a browsing call
  std::thread writer([&] {
    std::lock_guard w(lock);
    writerAt = ++order;
  });
  while (lock.writersWaiting() == 0) std::this_thread::yield();
  std::thread lateReader([&] {
    std::shared_lock r(lock);
    lateReaderAt = ++order;
  });
  // Until the late reader either waits at the lock or has got past it; behind the waiting
  // writer it must wait.
  while (lock.readersWaiting() == 0 && order.load() == 0) std::this_thread::yield();
  EXPECT_EQ(order.load(), 0);
  lock.unlock_shared();
  writer.join();
  lateReader.join();
  EXPECT_EQ(writerAt, 1);
  EXPECT_EQ(lateReaderAt, 2);
}

TEST(WriterPreferringSharedMutex, ReadersShare) {
  WriterPreferringSharedMutex lock;
  std::shared_lock a(lock);
  std::atomic<bool> entered{false};
  std::thread t([&] {
    std::shared_lock b(lock);
    entered = true;
  });
  t.join();
  EXPECT_TRUE(entered);
}
