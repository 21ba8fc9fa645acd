// The WebView2 window against a runtime of our own (FakeWebView2.h): what reaches the
// bridge, what the page receives, which navigations and windows are refused, and the
// native window's state. Runs the real Win32 window and message queue under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeWebView2.h"
#include "bridge/Bridge.h"
#include "log/Log.h"
#include "platform/win/ComSupport.h"
#include "platform/win/Utf8.h"
#include "platform/win/WinMainThread.h"
#include "platform/win/WinWindow.h"

namespace veluna::platform::win {
namespace {

constexpr const char* kOrigin = "http://localhost:1430";
constexpr const wchar_t* kHome = L"http://localhost:1430/";
constexpr const wchar_t* kDevice = L"http://169.254.10.20/index.html";

// Runs the thread's messages (posted calls, window messages) until `done`, or 20 s.
bool pumpUntil(const std::function<bool()>& done) {
  const ULONGLONG deadline = GetTickCount64() + 20000;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

std::wstring asJsonString(const std::string& text) { return widen(nlohmann::json(text).dump()); }

class WinWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(startMainQueue());
  }

  void SetUp() override {
    bridge::BridgeConfig config;
    config.appOrigin = kOrigin;
    config.appName = "VE-LUNA";
    bridge_ = std::make_unique<bridge::Bridge>(config);
    bridge_->registerCommand("ping", [this](const bridge::Json& args, const bridge::CallContext&, bridge::Responder reply) {
      ++pings_;
      reply.resolve(args.value("n", 0));
    });
    window_ = makeWindow(env_, false);
    ASSERT_TRUE(window_->open());
    web().source = kHome;
  }

  std::unique_ptr<WinWindow> makeWindow(fake::Environment& env, bool automation) {
    WindowSetup setup;
    setup.config.title = "VE-LUNA";
    setup.config.width = 800;
    setup.config.height = 600;
    setup.url = std::string(kOrigin) + "/";
    setup.appOrigin = kOrigin;
    setup.hooks.webViewReady = [this](Window&) { ++ready_; };
    setup.hooks.closeRequested = [this](Window&) { closeAsked_ = true; };
    return std::make_unique<WinWindow>(
        std::move(setup), *bridge_, &env, automation, [this](const std::string& why) { failure_ = why; },
        [this] { destroyed_ = true; }, [this](WinWindow&, int kind) { failedKinds_.push_back(kind); });
  }

  void TearDown() override {
    window_.reset();
    bridge_.reset();
  }

  fake::WebView& web() { return env_.controller.webView; }

  // The relay is in: the page may load.
  void finishStart() {
    ASSERT_TRUE(web().relayAdded);
    web().relayAdded->Invoke(S_OK, L"relay");
  }

  void post(const std::wstring& source, const std::string& call) { post(web(), source, call); }
  static void post(fake::WebView& to, const std::wstring& source, const std::string& call) {
    fake::MessageArgs args(source, asJsonString(call));
    to.onMessage->Invoke(&to, &args);
  }

  // The answers the page received, by call id.
  std::map<int, nlohmann::json> answers() { return answers(web()); }
  static std::map<int, nlohmann::json> answers(const fake::WebView& in) {
    std::map<int, nlohmann::json> out;
    for (const auto& json : in.posted) {
      const auto text = nlohmann::json::parse(narrow(json)).get<std::string>();
      const auto message = nlohmann::json::parse(text);
      if (message.value("kind", "") == "answer") out[message["id"].get<int>()] = message;
    }
    return out;
  }

  fake::Environment env_;
  fake::Environment fresh_;  // one to start again with
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<WinWindow> window_;
  std::atomic<int> pings_{0};
  int ready_ = 0;
  bool closeAsked_ = false, destroyed_ = false;
  std::string failure_;
  std::vector<int> failedKinds_;
};

TEST_F(WinWindowTest, LoadsThePageOnlyOnceTheRelayIsInAndLocksTheViewDown) {
  EXPECT_EQ(env_.parent, window_->hwnd());
  EXPECT_NE(web().relay.find(L"const origin = \"http://localhost:1430\";"), std::wstring::npos);
  EXPECT_TRUE(web().navigations.empty());
  EXPECT_EQ(ready_, 0);
  EXPECT_FALSE(IsWindowVisible(window_->hwnd()));

  finishStart();
  ASSERT_EQ(web().navigations.size(), 1u);
  EXPECT_EQ(web().navigations[0], kHome);
  EXPECT_EQ(ready_, 1);
  EXPECT_TRUE(IsWindowVisible(window_->hwnd()));
  EXPECT_EQ(failure_, "");

  auto& put = web().settings.put;
  EXPECT_EQ(put["AreHostObjectsAllowed"], FALSE);
  EXPECT_EQ(put["IsWebMessageEnabled"], TRUE);
  // The web view fills the client area.
  RECT client{};
  GetClientRect(window_->hwnd(), &client);
  EXPECT_EQ(env_.controller.bounds.right, client.right);
  EXPECT_EQ(env_.controller.bounds.bottom, client.bottom);
}

TEST_F(WinWindowTest, BrowserToolsAndKeysAreOffExceptUnderAutomation) {
  fake::Environment automated;
  auto driven = makeWindow(automated, true);
  ASSERT_TRUE(driven->open());
  for (const char* setting : {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "AreBrowserAcceleratorKeysEnabled"}) {
    EXPECT_EQ(web().settings.put.count(setting), 1u) << setting;
    EXPECT_EQ(web().settings.put[setting], FALSE) << setting;
    EXPECT_EQ(automated.controller.webView.settings.put[setting], TRUE) << setting;
  }
}

TEST_F(WinWindowTest, OnlyCallsFromTheApplicationsTopDocumentReachTheBridge) {
  finishStart();
  const struct {
    const wchar_t* source;
    int id;
    bool answered;
  } cases[] = {
      {kHome, 1, true},
      {L"http://localhost:1430/index.html#/devices", 2, true},
      {kDevice, 3, false},
      {L"http://localhost:1431/", 4, false},
      {L"https://localhost:1430/", 5, false},
      {L"about:blank", 6, false},
      {L"http://localhost:1430@169.254.10.20/", 7, false},
  };
  for (const auto& c : cases)
    post(c.source, R"({"id":)" + std::to_string(c.id) + R"(,"cmd":"ping","args":{"n":)" + std::to_string(c.id) + "}}");
  // A message that is not the relay's string form is no call either.
  fake::MessageArgs object(kHome, LR"({"id":8,"cmd":"ping","args":{}})");
  web().onMessage->Invoke(&web(), &object);

  ASSERT_TRUE(pumpUntil([&] { return answers().size() >= 2; }));
  // The last call answered after the refused ones were taken, so none of them is pending.
  post(kHome, R"({"id":9,"cmd":"ping","args":{"n":9}})");
  ASSERT_TRUE(pumpUntil([&] { return answers().count(9) == 1; }));
  const auto got = answers();
  for (const auto& c : cases) EXPECT_EQ(got.count(c.id), c.answered ? 1u : 0u) << narrow(c.source);
  EXPECT_EQ(got.at(1)["value"], 1);
  EXPECT_EQ(got.at(2)["ok"], true);
  EXPECT_EQ(pings_.load(), 3);
}

TEST_F(WinWindowTest, TopDocumentStaysHomeFramesAreLeftAloneAndNoWindowOpens) {
  finishStart();
  const struct {
    const wchar_t* uri;
    BOOL cancelled;
  } cases[] = {
      {L"http://localhost:1430/index.html", FALSE},
      {kDevice, TRUE},
      {L"http://localhost:1431/", TRUE},
      {L"about:blank", TRUE},
      {L"javascript:alert(1)", TRUE},
  };
  for (const auto& c : cases) {
    fake::NavigationArgs args(c.uri);
    web().onNavigationStarting->Invoke(&web(), &args);
    EXPECT_EQ(args.cancel, c.cancelled) << narrow(c.uri);
  }
  // The inline frame shows the amplifier's own page: frame navigations are not watched.
  EXPECT_FALSE(web().onFrameNavigationStarting);

  fake::NewWindowArgs popup;
  web().onNewWindow->Invoke(&web(), &popup);
  EXPECT_EQ(popup.handled, TRUE);

  // A top document that got past the check anyway is replaced by the application.
  web().source = L"about:blank";
  web().onContentLoading->Invoke(&web(), nullptr);
  ASSERT_EQ(web().navigations.size(), 2u);
  EXPECT_EQ(web().navigations[1], kHome);
  web().source = kHome;
  web().onContentLoading->Invoke(&web(), nullptr);
  EXPECT_EQ(web().navigations.size(), 2u);
}

TEST_F(WinWindowTest, StateRoundTripsAndTheMinimumSizeHolds) {
  WindowState wanted;
  wanted.width = 640;
  wanted.height = 480;
  wanted.x = 40;
  wanted.y = 30;
  window_->applyState(wanted);  // before the first show, as the window-state service does
  finishStart();
  WindowState s = window_->state();
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.x, 40);
  EXPECT_EQ(s.y, 30);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.decorated);
  EXPECT_FALSE(s.maximized);
  EXPECT_FALSE(s.fullscreen);

  const double scale = window_->scaleFactor();
  ASSERT_GT(scale, 0.0);
  window_->setMinSize(700, 500);
  s = window_->state();
  EXPECT_GE(s.width, static_cast<int>(700 * scale));
  EXPECT_GE(s.height, static_cast<int>(500 * scale));
  // The user cannot shrink it below that either.
  SetWindowPos(window_->hwnd(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  s = window_->state();
  EXPECT_GE(s.width, static_cast<int>(700 * scale));

  WindowState hidden = window_->state();
  hidden.visible = false;
  hidden.decorated = false;
  window_->applyState(hidden);
  s = window_->state();
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(s.decorated);
}

TEST_F(WinWindowTest, MaximizedAndFullScreenKeepTheNormalSize) {
  finishStart();
  WindowState normal = window_->state();
  normal.width = 700;
  normal.height = 500;
  normal.x = 20;
  normal.y = 10;
  window_->applyState(normal);

  WindowState maximized = normal;
  maximized.maximized = true;
  window_->applyState(maximized);
  EXPECT_TRUE(IsZoomed(window_->hwnd()));
  WindowState s = window_->state();
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(s.width, 700);
  EXPECT_EQ(s.height, 500);
  EXPECT_EQ(s.x, 20);

  WindowState full = normal;
  full.fullscreen = true;
  window_->applyState(full);
  s = window_->state();
  EXPECT_TRUE(s.fullscreen);
  EXPECT_TRUE(s.decorated);  // as it will be again once it leaves full screen
  EXPECT_EQ(s.width, 700);
  EXPECT_EQ(s.y, 10);
  // Full screen covers the monitor, the web view all of it.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor));
  RECT outer{};
  GetWindowRect(window_->hwnd(), &outer);
  EXPECT_EQ(outer.right - outer.left, monitor.rcMonitor.right - monitor.rcMonitor.left);
  EXPECT_EQ(env_.controller.bounds.right, monitor.rcMonitor.right - monitor.rcMonitor.left);

  window_->applyState(normal);
  s = window_->state();
  EXPECT_FALSE(s.fullscreen);
  EXPECT_FALSE(s.maximized);
  EXPECT_TRUE(s.decorated);
  EXPECT_EQ(s.width, 700);
  EXPECT_EQ(s.height, 500);
}

TEST_F(WinWindowTest, ClosingRunsTheHookThenLetsGoOfTheWebView) {
  finishStart();
  window_->close();
  EXPECT_TRUE(closeAsked_);
  EXPECT_TRUE(destroyed_);
  EXPECT_TRUE(env_.controller.closed);
  EXPECT_EQ(window_->hwnd(), nullptr);
  // Late answers and state queries after the window is gone do nothing.
  window_->deliver("late");
  EXPECT_EQ(window_->currentUri(), "");
  EXPECT_EQ(window_->state().width, WindowState{}.width);
}

TEST_F(WinWindowTest, FailedProcessesAreReportedAndThePageReloads) {
  finishStart();
  for (int kind : {1, 0, 3}) {
    fake::ProcessFailedArgs args(kind);
    EXPECT_EQ(web().onProcessFailed->Invoke(&web(), &args), S_OK);
  }
  EXPECT_EQ(failedKinds_, (std::vector<int>{1, 0, 3}));
  window_->reloadPage();
  EXPECT_EQ(web().reloads, 1);
  EXPECT_EQ(web().navigations.size(), 1u);
}

// After the browser process died: the old web view is let go of, one from the new
// environment takes its place, and only once its relay is in does the page load and the
// bridge answer there. The window is not shown or restored a second time.
TEST_F(WinWindowTest, AWebViewFromANewEnvironmentTakesOverAndTheBridgeAnswersThere) {
  finishStart();
  post(kHome, R"({"id":1,"cmd":"ping","args":{"n":1}})");
  ASSERT_TRUE(pumpUntil([&] { return answers().count(1) == 1; }));

  window_->dropWebView();
  EXPECT_TRUE(env_.controller.closed);
  window_->deliver("to nowhere");  // nothing to deliver to until the new one is in
  auto& fresh = fresh_;
  window_->recreateWebView(&fresh);
  auto& now = fresh.controller.webView;
  EXPECT_EQ(fresh.parent, window_->hwnd());
  EXPECT_TRUE(now.navigations.empty());
  EXPECT_EQ(now.settings.put["AreBrowserAcceleratorKeysEnabled"], FALSE);
  RECT client{};
  GetClientRect(window_->hwnd(), &client);
  EXPECT_EQ(fresh.controller.bounds.right, client.right);

  ASSERT_TRUE(now.relayAdded);
  now.relayAdded->Invoke(S_OK, L"relay");
  ASSERT_EQ(now.navigations.size(), 1u);
  EXPECT_EQ(now.navigations[0], kHome);
  now.source = kHome;
  post(now, kHome, R"({"id":2,"cmd":"ping","args":{"n":2}})");
  ASSERT_TRUE(pumpUntil([&] { return answers(now).count(2) == 1; }));
  EXPECT_EQ(answers(now).at(2)["value"], 2);
  EXPECT_EQ(answers().count(2), 0u);  // not to the dead one
  EXPECT_EQ(ready_, 1);
  EXPECT_TRUE(IsWindowVisible(window_->hwnd()));
  EXPECT_EQ(failure_, "");
}

// The runtime calls our handlers from its own frames: an exception must end in the
// handler, logged, with E_FAIL for the runtime.
TEST(Handler, AnExceptionEndsInTheHandlerAsEFail) {
  std::mutex mutex;  // a bridge worker of an earlier test may still log
  std::vector<std::string> logged;
  log::installSink([&](log::Level, std::string_view, std::string_view m) {
    std::lock_guard lock(mutex);
    if (m.find("handler failed") != std::string_view::npos) logged.emplace_back(m);
  });
  using Failed = Handler<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
                         wv2::ICoreWebView2ProcessFailedEventArgs*>;
  auto throwsStd = Failed::make([](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*) -> HRESULT {
    throw std::runtime_error("no such page");
  });
  auto throwsOther = Failed::make([](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*) -> HRESULT {
    throw 42;
  });
  auto returns = Failed::make([](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*) { return S_FALSE; });
  EXPECT_EQ(throwsStd->Invoke(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(throwsOther->Invoke(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(returns->Invoke(nullptr, nullptr), S_FALSE);
  log::installSink({});
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "WebView2 event handler failed: no such page");
  EXPECT_EQ(logged[1], "WebView2 event handler failed: an exception of unknown type");
}

}  // namespace
}  // namespace veluna::platform::win
