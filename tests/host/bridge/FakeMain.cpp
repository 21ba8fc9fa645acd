#include "FakeMain.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Window.h"

namespace {
struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> fns;
};
Queue& queue() {
  static Queue* q = new Queue;  // outlives detached workers at exit
  return *q;
}
std::thread::id g_main = std::this_thread::get_id();

bool runOne(std::unique_lock<std::mutex>& lock) {
  auto& q = queue();
  if (q.fns.empty()) return false;
  auto fn = std::move(q.fns.front());
  q.fns.pop_front();
  lock.unlock();
  fn();
  lock.lock();
  return true;
}
}  // namespace

namespace veluna::platform {
void postToMain(std::function<void()> fn) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.fns.push_back(std::move(fn));
  q.cv.notify_all();
}
bool askYesNo(Window*, const std::string&, const std::string&) { return false; }
}  // namespace veluna::platform

namespace veluna::testing {

std::thread::id mainThread() { return g_main; }

bool pumpMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto& q = queue();
  std::unique_lock lock(q.mutex);
  for (;;) {
    while (runOne(lock)) {
    }
    lock.unlock();
    bool ok = done();
    lock.lock();
    if (ok) return true;
    if (q.cv.wait_until(lock, deadline, [&] { return !q.fns.empty(); })) continue;
    lock.unlock();
    ok = done();
    lock.lock();
    return ok;
  }
}

void pumpMainIdle() {
  auto& q = queue();
  std::unique_lock lock(q.mutex);
  while (runOne(lock)) {
  }
}

}  // namespace veluna::testing
