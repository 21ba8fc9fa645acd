#include "log/Log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace veluna::log {
namespace {
std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;
std::atomic<int> g_lowest{static_cast<int>(Level::Trace)};
}  // namespace

void installSink(Sink sink, Level lowest) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_lowest.store(static_cast<int>(next ? lowest : Level::Trace), std::memory_order_relaxed);
  g_sink = std::move(next);
}

bool enabled(Level level) { return static_cast<int>(level) >= g_lowest.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    (*sink)(level, target, message);
    return;
  }
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

}  // namespace veluna::log
