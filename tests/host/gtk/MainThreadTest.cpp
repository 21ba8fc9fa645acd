/*
 * Checks that calls posted from other threads run on the thread that iterates the default GLib
 * main context, in the order each thread posted them, and that GLib's log records reach the
 * installed sink with their level and domain. No main loop runs here: spinUntil turns the context
 * by hand, and the posted calls raise an atomic flag when the last expected one has run. The
 * posted calls capture test locals by reference, so a test has to see them run before it returns.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/Window.h"
#include "platform/gtk/ToolkitLog.h"

namespace veluna::platform {
namespace {

// Runs the default main context until `done` or a generous bound.
void spinUntil(const std::atomic<bool>& done) {
  // FALSE keeps an iteration from blocking when nothing is pending, so the bound holds. Running
  // out of rounds is not reported; the caller has to check.
  for (int i = 0; i < 200000 && !done.load(); ++i) g_main_context_iteration(nullptr, FALSE), std::this_thread::yield();
}

TEST(PostToMain, RunsEachThreadsCallsInOrderOnTheMainThread) {
  constexpr int kThreads = 8, kCalls = 2000;
  const auto mainId = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> ran{0};
  std::atomic<bool> offMain{false}, done{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i)
        postToMain([&, t, i] {
          if (std::this_thread::get_id() != mainId) offMain = true;
          // No lock is needed while calls run on the main thread only, which offMain verifies.
          seen[t].push_back(i);
          // Only the last of the 8 * 2000 = 16000 calls sets the flag.
          if (++ran == kThreads * kCalls) done = true;
        });
    });
  // Drain while the workers are still posting, as the real loop does.
  spinUntil(done);
  // After the join everything has been posted, so the second spin can finish what the first left
  // if it hit its bound.
  for (auto& w : workers) w.join();
  spinUntil(done);
  ASSERT_TRUE(done);
  EXPECT_FALSE(offMain);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(PostToMain, ACallPostedFromTheMainThreadRunsAfterThoseBeforeIt) {
  std::vector<int> order;
  std::atomic<bool> done{false};
  postToMain([&] {
    order.push_back(1);
    // Posted while the first call runs, when 2 is already queued. Running it inline instead would
    // give 1, 3, 2.
    postToMain([&] {
      order.push_back(3);
      done = true;
    });
  });
  postToMain([&] { order.push_back(2); });
  spinUntil(done);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(PostToMain, AThrowingCallDoesNotStopTheOthers) {
  std::atomic<bool> done{false};
  postToMain([] { throw std::runtime_error("boom"); });
  postToMain([&] { done = true; });
  spinUntil(done);
  EXPECT_TRUE(done);
}

TEST(ToolkitLog, MapsGLibLevels) {
  using log::Level;
  // The last case adds the fatal flag to a level, so the flag bits must not disturb the mapping.
  const struct {
    GLogLevelFlags flags;
    Level level;
  } cases[] = {
      {G_LOG_LEVEL_ERROR, Level::Error},   {G_LOG_LEVEL_CRITICAL, Level::Error},
      {G_LOG_LEVEL_WARNING, Level::Warn},  {G_LOG_LEVEL_MESSAGE, Level::Info},
      {G_LOG_LEVEL_INFO, Level::Info},     {G_LOG_LEVEL_DEBUG, Level::Debug},
      {static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), Level::Error},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::levelOf(c.flags), c.level) << c.flags;
}

TEST(ToolkitLog, RecordsKeepTheirDomainAsTarget) {
  struct Rec {
    log::Level level;
    std::string target, message;
  };
  // Static so that the sink, a lambda without captures, can reach it.
  static std::vector<Rec> recs;
  log::installSink([](log::Level l, std::string_view t, std::string_view m) {
    recs.push_back({l, std::string(t), std::string(m)});
  });
  gtk::routeToolkitLogs();
  g_log("Gtk", G_LOG_LEVEL_WARNING, "something %d", 42);
  g_log_structured("WebKit", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %s", "text");
  log::installSink(nullptr);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].target, "Gtk");
  EXPECT_EQ(recs[0].message, "something 42");
  EXPECT_EQ(recs[0].level, log::Level::Warn);
  EXPECT_EQ(recs[1].target, "WebKit");
  EXPECT_EQ(recs[1].message, "structured text");
  EXPECT_EQ(recs[1].level, log::Level::Info);
}

}  // namespace
}  // namespace veluna::platform
