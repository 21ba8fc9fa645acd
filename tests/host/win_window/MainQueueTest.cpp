// postToMain on Win32: calls from any thread run on the main thread, each thread's in the
// order it posted them, none lost, also while the queue is being drained.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <windows.h>
#include <objbase.h>

#include "platform/Window.h"
#include "platform/win/WinMainThread.h"

namespace veluna::platform::win {
namespace {

TEST(MainQueue, RunsEveryCallOnTheMainThreadInEachPostersOrder) {
  ASSERT_TRUE(startMainQueue());
  constexpr int kThreads = 4, kCalls = 2000;
  const DWORD mainThread = GetCurrentThreadId();
  std::vector<std::vector<int>> seen(kThreads);
  int offMain = 0, total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i)
        postToMain([&, t, i] {
          if (GetCurrentThreadId() != mainThread) ++offMain;
          seen[t].push_back(i);
          ++total;
          // A call that posts again runs after the ones already queued.
          if (t == 0 && i == 0) postToMain([&] { seen[0].push_back(-1); });
        });
    });
  for (auto& p : posters) p.join();
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (total < kThreads * kCalls && GetTickCount64() < deadline) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  // The call posted from inside the drain.
  MSG msg;
  while (seen[0].size() < kCalls + 1 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(total, kThreads * kCalls);
  EXPECT_EQ(offMain, 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> calls;
    for (int v : seen[t])
      if (v >= 0) calls.push_back(v);
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls)) << t;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(calls[i], i) << "thread " << t;
  }
  ASSERT_EQ(seen[0].size(), static_cast<std::size_t>(kCalls + 1));
  EXPECT_EQ(seen[0].back(), -1);
}

}  // namespace
}  // namespace veluna::platform::win
