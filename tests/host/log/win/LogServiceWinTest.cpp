// The log file on Windows (run under Wine): processes appending at once never tear or
// interleave a line.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/LogTestSupport.h"

namespace {

constexpr int kProcesses = 3, kThreads = 3, kLines = 200;
constexpr const char* kWriterVariable = "VE_LUNA_TEST_LOG_WRITER";  // "{process number}|{log folder}"

std::wstring syncName(const char* what) {
  return L"Local\\ve-luna-log-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::wstring(what, what + std::strlen(what));
}

// A writer: this same executable started with the variable set, before any test runs.
// It sets up, says it is ready, waits for the common start, writes, and ends.
const bool kWriter = [] {
  const char* order = std::getenv(kWriterVariable);
  if (!order) return false;
  const std::string text(order);
  const auto bar = text.find('|');
  const int p = std::atoi(text.substr(0, bar).c_str());
  const std::string parent = text.substr(bar + 1, text.find('|', bar + 1) - bar - 1);
  const fs::path dir = fs::u8path(text.substr(text.find('|', bar + 1) + 1));
  auto r = LogService::create({LevelFilter::Info, dir, "VE-LUNA.log", -1});
  if (!r.ok()) ExitProcess(2);
  auto svc = r.value();
  const std::wstring base = L"Local\\ve-luna-log-test-" + std::wstring(parent.begin(), parent.end());
  HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (base + L"-ready").c_str());
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (base + L"-go").c_str());
  if (!ready || !go || !ReleaseSemaphore(ready, 1, nullptr) || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
    ExitProcess(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string body(3000 + 100 * t, static_cast<char>('a' + p * kThreads + t));
      for (int i = 0; i < kLines; ++i) svc->log(Level::Info, "p" + std::to_string(p), body);
    });
  }
  for (auto& th : threads) th.join();
  ExitProcess(0);
}();

}  // namespace

TEST_F(LogDir, ConcurrentProcessesAndThreadsNeverInterleaveLines) {
  ASSERT_FALSE(kWriter);
  // Every process sets up before any writes: a later set-up would otherwise apply the
  // start-up size limit to what the others wrote.
  HANDLE ready = CreateSemaphoreW(nullptr, 0, kProcesses, syncName("ready").c_str());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, syncName("go").c_str());
  ASSERT_TRUE(ready && go);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::vector<HANDLE> children;
  for (int p = 0; p < kProcesses; ++p) {
    const std::u8string folder = fs::absolute(dir).u8string();
    const std::string order = std::to_string(p) + "|" + std::to_string(GetCurrentProcessId()) + "|" +
                             std::string(folder.begin(), folder.end());
    SetEnvironmentVariableA(kWriterVariable, order.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\"";
    const BOOL started = CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(kWriterVariable, nullptr);
    ASSERT_TRUE(started);
    CloseHandle(pi.hThread);
    children.push_back(pi.hProcess);
  }
  for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "writer " << p;
  SetEvent(go);
  for (HANDLE child : children) {
    ASSERT_EQ(WaitForSingleObject(child, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child);
  }
  CloseHandle(ready);
  CloseHandle(go);

  expectWholeLines(slurp(dir / "VE-LUNA.log"), kProcesses, kThreads, kLines);
}
