// postToMain on the GLib default main context.
#include <deque>
#include <mutex>

#include <glib.h>

#include "platform/MainCalls.h"
#include "platform/Window.h"

namespace veluna::platform {
namespace {

// One queue and at most one idle source at a time keep the calls in order.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  bool scheduled = false;
};

MainQueue& mainQueue() {
  static auto* queue = new MainQueue;  // never destroyed: workers may still post at exit
  return *queue;
}

gboolean drain(gpointer) {
  auto& q = mainQueue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.calls);
    q.scheduled = false;
  }
  runMainCalls(batch);
  return G_SOURCE_REMOVE;
}

}  // namespace

void postToMain(std::function<void()> fn) {
  auto& q = mainQueue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mutex);
    q.calls.push_back(std::move(fn));
    schedule = !q.scheduled;
    q.scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace veluna::platform
