// The update's progress window on Win32: what it shows, its Cancel, and that it is gone
// once the task lets go of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/ProgressWindow.h"
#include "platform/win/WinMainThread.h"

namespace veluna::platform::win {
namespace {

bool pumpUntil(const std::function<bool()>& ready) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (GetTickCount64() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (ready()) return true;
    Sleep(10);
  }
  return false;
}

std::vector<std::wstring> texts(HWND window) {
  std::vector<std::wstring> out;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t buf[256] = {};
    GetWindowTextW(c, buf, 256);
    out.emplace_back(buf);
  }
  return out;
}

TEST(ProgressWindow, ShowsTheStatusAndItsCancelThenCloses) {
  ASSERT_TRUE(startMainQueue());
  std::unique_ptr<ProgressWindow> window;
  std::thread worker([&] {
    window = openProgressWindow([] { return nullptr; }, {"Updating", "Downloading VE-LUNA 2", "Cancel", "Cancelling"});
    window->show("1.5 MB of 4.0 MB (37 %)", 0.375);
  });
  worker.join();
  HWND found = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    found = FindWindowW(L"VeLunaProgressWindow", L"Updating");
    return found && texts(found).size() == 3 && texts(found)[1] == L"1.5 MB of 4.0 MB (37 %)";
  }));
  EXPECT_EQ(texts(found), (std::vector<std::wstring>{L"Downloading VE-LUNA 2", L"1.5 MB of 4.0 MB (37 %)", L"Cancel"}));
  EXPECT_FALSE(window->cancelled());
  HWND button = FindWindowExW(found, nullptr, L"BUTTON", nullptr);
  ASSERT_TRUE(button);
  SendMessageW(button, BM_CLICK, 0, 0);
  pumpUntil([&] { return window->cancelled(); });
  EXPECT_TRUE(window->cancelled());
  EXPECT_EQ(texts(found)[1], L"Cancelling");
  // Closing it is a cancel as well, and leaves it for the task to close.
  SendMessageW(found, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(found));
  window.reset();
  EXPECT_TRUE(pumpUntil([&] { return !IsWindow(found); }));
}

}  // namespace
}  // namespace veluna::platform::win
