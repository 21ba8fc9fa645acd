// postToMain through a message-only window owned by the main thread.
#include "platform/win/WinMainThread.h"

#include <deque>
#include <functional>
#include <mutex>

#include <windows.h>

#include "platform/MainCalls.h"
#include "platform/Window.h"

namespace veluna::platform {
namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr const wchar_t* kClassName = L"VE-LUNA.MainQueue";

// One queue and at most one drain message in flight keep the calls in order and the
// thread's message queue (10,000 messages at most) far from full.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  bool scheduled = false;
  HWND window = nullptr;
};

MainQueue& mainQueue() {
  static auto* queue = new MainQueue;  // never destroyed: workers may still post at exit
  return *queue;
}

// Under the lock. A failed post leaves the calls queued for the next one.
void scheduleLocked(MainQueue& q) {
  if (q.scheduled || !q.window || q.calls.empty()) return;
  q.scheduled = PostMessageW(q.window, kDrainMessage, 0, 0) != FALSE;
}

void drain() {
  auto& q = mainQueue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.calls);
    q.scheduled = false;
  }
  runMainCalls(batch);
}

LRESULT CALLBACK queueProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDrainMessage) {
    drain();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void postToMain(std::function<void()> fn) {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  q.calls.push_back(std::move(fn));
  scheduleLocked(q);
}

namespace win {

bool startMainQueue() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = queueProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!window) return false;
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  q.window = window;
  scheduleLocked(q);
  return true;
}

}  // namespace win
}  // namespace veluna::platform
