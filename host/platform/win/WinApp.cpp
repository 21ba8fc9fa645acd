// The Win32 + WebView2 backend of platform::Application.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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
#include "platform/win/ProcessFailure.h"
#include "platform/win/WebViewLoader.h"
#include "platform/win/WinDialog.h"
#include "platform/win/WinMainThread.h"
#include "platform/win/WinWindow.h"

namespace veluna::platform {
namespace win {
namespace {

// Only tests ask for automation, and they say so with VE_LUNA_AUTOMATION=1. Otherwise the
// variables through which the environment steers the runtime are removed before anything
// reads them: browser arguments (a remote debugging port would let any local program drive
// the page and its bridge), another runtime's folder or channel, another data folder, a
// script debugger's pipe.
bool automationRequested() {
  const char* wanted = std::getenv("VE_LUNA_AUTOMATION");
  const bool yes = wanted && std::string(wanted) == "1";
  if (!yes) {
    for (const wchar_t* name :
         {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
          L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", L"WEBVIEW2_RELEASE_CHANNELS", L"WEBVIEW2_CHANNEL_SEARCH_KIND"})
      SetEnvironmentVariableW(name, nullptr);
  }
  return yes;
}

// The box's text in the log too: what the user was told, on one line.
void tellUser(const std::string& title, const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  log::error("told the user: " + line);
  showError(title, text);
}

class WinApp final : public Application {
 public:
  WinApp(std::string productName, std::optional<std::filesystem::path> dataFolder,
         ComRef<wv2::ICoreWebView2Environment> environment, bool automation)
      : productName_(std::move(productName)),
        dataFolder_(std::move(dataFolder)),
        environment_(std::move(environment)),
        automation_(automation) {}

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
          [this](const std::string& why) { webViewFailed(why); }, [this] { windowGone(); },
          [this](WinWindow& w, int kind) { processFailed(w, kind); });
      ++open_;
      if (!window->open()) {
        webViewFailed("the window could not be created: error " + std::to_string(GetLastError()));
        return;
      }
      windows_.push_back(std::move(window));
    }
    pending_.clear();
  }

  // The runtime reports the browser's failure to every web view of the environment; the
  // first report starts the one recovery, the others find it under way.
  void processFailed(WinWindow& window, int kind) {
    const ProcessFailure failure = classifyProcessFailure(kind);
    if (failure.recovery == Recovery::None) {
      log::warn(failure.what);
      return;
    }
    if (failure.recovery == Recovery::NewBrowser && restarting_) return;
    if (!budget_.allow(GetTickCount64())) {
      log::error(failure.what + ", the second failure within a minute: giving up");
      tellUser(productName_, productName_ + " has to close: its web view (the Microsoft Edge WebView2 Runtime) "
                                            "failed twice within a minute.\n\nStart " +
                                 productName_ + " again; if this keeps happening, install the WebView2 Runtime again.");
      app::fatalStartup("error while running the application: WebView2: " + failure.what + " again");
    }
    if (failure.recovery == Recovery::Reload) {
      log::error(failure.what + "; loading the page again");
      window.reloadPage();
      return;
    }
    log::error(failure.what + "; starting the web view again");
    restarting_ = true;
    // Not from inside the runtime's own event: its web view is let go of here.
    postToMain([this] { restartBrowser(); });
  }

  void restartBrowser() {
    for (auto& w : windows_) w->dropWebView();
    environment_.reset();
    EnvironmentResult env = createEnvironment(dataFolder_, productName_);
    // The user closed the window meanwhile (its messages ran while the runtime was asked):
    // the loop ends as it would have, without a word about the runtime.
    if (open_ == 0) return;
    if (!env.environment) {
      // Gone or broken since the start (removed, or half updated): told as at the start.
      log::error(env.reason);
      tellUser(productName_, env.userText);
      app::fatalStartup("error while running the application: " + env.reason);
    }
    log::info(env.reason);
    environment_ = std::move(env.environment);
    restarting_ = false;
    for (auto& w : windows_) w->recreateWebView(environment_.get());
  }

  void windowGone() {
    if (--open_ == 0) PostQuitMessage(0);
  }

  // The runtime was there at start but cannot make this window's web view: nothing can
  // be shown, so the application ends as when the runtime is missing.
  [[noreturn]] void webViewFailed(const std::string& why) {
    log::error("WebView2: " + why);
    tellUser(productName_, productName_ + " cannot show its window: the Microsoft Edge WebView2 Runtime failed (" +
                                why + ").\n\nInstalling the WebView2 Runtime again may help.");
    app::fatalStartup("error while running the application: WebView2: " + why);
  }

  std::string productName_;
  std::optional<std::filesystem::path> dataFolder_;
  ComRef<wv2::ICoreWebView2Environment> environment_;
  bool automation_;
  RecoveryBudget budget_;
  bool restarting_ = false;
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

  std::optional<std::filesystem::path> dataFolder = win::browserDataFolder(context.identifier);
  win::EnvironmentResult env = win::createEnvironment(dataFolder, context.productName);
  if (!env.environment) {
    // The box says it to the user, the log keeps the reason, main() exits with status 1.
    log::error(env.reason);
    win::tellUser(context.productName, env.userText);
    return Error{env.reason};
  }
  log::info(env.reason);
  std::unique_ptr<Application> app = std::make_unique<win::WinApp>(context.productName, std::move(dataFolder),
                                                                    std::move(env.environment), automation);
  return app;
}

}  // namespace veluna::platform
