// The Win32 + WebView2 backend of platform::Application.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <objbase.h>

#include "app/Fatal.h"
#include "bridge/Bridge.h"
#include "log/Log.h"
#include "platform/Application.h"
#include "platform/win/BrowserData.h"
#include "platform/win/Dpi.h"
#include "platform/win/WebViewLoader.h"
#include "platform/win/WinDialog.h"
#include "platform/win/WinMainThread.h"
#include "platform/win/WinWindow.h"

namespace veluna::platform {
namespace win {
namespace {

// Only tests ask for automation, and they say so with VE_LUNA_AUTOMATION=1. Otherwise
// browser arguments handed down in the environment (a remote debugging port would let
// any local program drive the page and its bridge) are removed before the loader reads them.
bool automationRequested() {
  const char* wanted = std::getenv("VE_LUNA_AUTOMATION");
  const bool yes = wanted && std::string(wanted) == "1";
  if (!yes) SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  return yes;
}

class WinApp final : public Application {
 public:
  WinApp(std::string productName, ComRef<wv2::ICoreWebView2Environment> environment, bool automation)
      : productName_(std::move(productName)), environment_(std::move(environment)), automation_(automation) {}

  void openWindow(WindowSetup setup, bridge::Bridge& bridge) override {
    pending_.push_back({std::move(setup), &bridge});
  }

  void run() override {
    // The windows open once the loop runs, as with the other backends.
    postToMain([this] { openPending(); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

 private:
  struct Pending {
    WindowSetup setup;
    bridge::Bridge* bridge;
  };

  void openPending() {
    for (auto& p : pending_) {
      auto window = std::make_unique<WinWindow>(
          std::move(p.setup), *p.bridge, environment_.get(), automation_,
          [this](const std::string& why) { webViewFailed(why); }, [this] { windowGone(); });
      ++open_;
      if (!window->open()) {
        webViewFailed("the window could not be created: error " + std::to_string(GetLastError()));
        return;
      }
      windows_.push_back(std::move(window));
    }
    pending_.clear();
  }

  void windowGone() {
    if (--open_ == 0) PostQuitMessage(0);
  }

  // The runtime was there at start but cannot make this window's web view: nothing can
  // be shown, so the application ends as when the runtime is missing.
  [[noreturn]] void webViewFailed(const std::string& why) {
    log::error("WebView2: " + why);
    showError(productName_, productName_ + " cannot show its window: the Microsoft Edge WebView2 Runtime failed (" +
                                why + ").\n\nInstalling the WebView2 Runtime again may help.");
    app::fatalStartup("error while running the application: WebView2: " + why);
  }

  std::string productName_;
  ComRef<wv2::ICoreWebView2Environment> environment_;
  bool automation_;
  std::vector<Pending> pending_;
  std::vector<std::unique_ptr<WinWindow>> windows_;
  int open_ = 0;
};

}  // namespace
}  // namespace win

Result<std::unique_ptr<Application>> Application::create(const app::AppContext& context) {
  const bool automation = win::automationRequested();
  win::enableDpiAwareness();
  // WebView2 runs its objects in the calling thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Error{"cannot initialise COM on the main thread: " + win::hresultText(com)};
  if (!win::startMainQueue()) return Error{"cannot create the main thread's message window"};

  win::EnvironmentResult env = win::createEnvironment(win::browserDataFolder(context.identifier), context.productName);
  if (!env.environment) {
    // The box says it to the user, the log keeps the reason, main() exits with status 1.
    log::error(env.reason);
    win::showError(context.productName, env.userText);
    return Error{env.reason};
  }
  log::debug(env.reason);
  std::unique_ptr<Application> app =
      std::make_unique<win::WinApp>(context.productName, std::move(env.environment), automation);
  return app;
}

}  // namespace veluna::platform
