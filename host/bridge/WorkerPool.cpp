#include "bridge/WorkerPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace veluna::bridge {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;
  bool stopping = false;
  std::chrono::milliseconds idleTimeout;
};

namespace {

void work(std::shared_ptr<WorkerPool::State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (s->tasks.empty()) {
      if (s->stopping) return;
      ++s->idle;
      bool woken = s->wake.wait_for(lock, s->idleTimeout, [&] { return !s->tasks.empty() || s->stopping; });
      --s->idle;
      if (!woken) return;
      continue;
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    // Exceptions never cross into the pool: a failing task ends that task alone.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // the task's captures are released outside the lock
    lock.lock();
  }
}

}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idleTimeout) : state_(std::make_shared<State>()) {
  state_->idleTimeout = idleTimeout;
}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
  bool spawn = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    // Tasks already queued but not yet taken each claim an idle worker.
    spawn = state_->idle < state_->tasks.size();
    if (!spawn) state_->wake.notify_one();
  }
  if (spawn) std::thread(work, state_).detach();
}

}  // namespace veluna::bridge
