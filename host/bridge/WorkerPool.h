#pragma once
// Worker threads for commands. A task never waits for a free worker: when every worker
// is busy (a discovery run, twenty uploads), another one is started, so blocking tasks
// cannot starve each other. Idle workers end after a while. Any thread may submit.
#include <chrono>
#include <functional>
#include <memory>

namespace veluna::bridge {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30));
  // Workers still running a task finish it on their own; they hold the pool's state.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace veluna::bridge
