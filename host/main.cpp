// Start-up is sequenced here; each step lives in its own unit.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/CommandLine.h"
#include "app/DescriptorLimit.h"
#include "app/Environment.h"
#include "app/Fatal.h"
#include "app/Folders.h"
#include "app/FreePort.h"
#include "app/Url.h"
#include "bridge/Bridge.h"
#include "bridge/BuiltinCommands.h"
#include "discovery/ManualDevices.h"
#include "discovery/MdnsBrowse.h"
#include "history/HistoryCommands.h"
#include "history/UpdateHistory.h"
#include "log/Log.h"
#include "log/LogService.h"
#include "platform/Application.h"
#include "platform/SaveDialog.h"
#include "platform/Window.h"
#include "server/AssetServer.h"
#include "server/Bundle.h"
#include "services/FileExport.h"
#include "services/ScopePersistence.h"
#include "services/UploadService.h"
#include "services/WindowState.h"
#include "update/AskOnMainThread.h"
#include "update/Updater.h"
#include "update/UpdaterProgressWindow.h"

namespace {

using namespace veluna;

constexpr const char* kRunFailed = "error while running the application";

[[noreturn]] void runFailed(const std::string& why) { app::fatalStartup(std::string(kRunFailed) + ": " + why); }

// Nothing waits at exit, not even an upload: what must be kept is written first, then the
// process ends without running destructors that could race worker threads.
[[noreturn]] void exitNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer before anything else starts, without a display.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const app::CommandLineRequest asked = app::commandLineRequest(args); asked != app::CommandLineRequest::Run) {
    const app::AppContext about;
    std::fputs((asked == app::CommandLineRequest::Help ? app::helpText(about) : app::versionText(about)).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // 1. Log level; its standard-output line comes before any log exists.
  const log::LevelFilter level = app::logLevelFromEnvironment();
  const std::optional<unsigned long> descriptors = app::raiseDescriptorLimit();

  // 2. Port for the local asset server, bound here for good: the server takes over these
  // listening sockets, so no other program can take the port between the test and the
  // bind and receive the page's bridge.
  std::optional<server::Listeners> listeners;
  const Result<std::uint16_t> port = app::chooseFreePort(app::PortProbe::system(), [&listeners](std::uint16_t p) {
    Result<server::Listeners> held = server::AssetServer::listen(p);
    if (held) listeners = std::move(*held);
    return held.ok();
  });
  if (!port) app::fatalStartup(port.error());

  // 3. The application context.
  std::optional<app::AppContext> context = app::AppContext::create();
  if (!context) runFailed("the application context could not be built");

  // 4. and 5. The local root address becomes the front-end location.
  const std::string rootUrl = app::localRootUrl(*port);
  context->frontendUrl = rootUrl;
  std::string appOrigin = rootUrl.substr(0, rootUrl.size() - 1);  // without the final "/"

  // 6. Update channel: every endpoint onto the pre-release server, path untouched.
  update::UpdateSettings updateSettings = update::defaultUpdateSettings(*context);
  updateSettings.appArgs = args;
  if (app::updateChannelFromEnvironment()) {
    for (std::string& endpoint : updateSettings.endpoints) {
      Result<std::string> rewritten = app::rewriteEndpointOrigin(endpoint, updateSettings.prereleaseBaseUrl);
      if (!rewritten) app::fatalStartup(rewritten.error());
      endpoint = std::move(*rewritten);
    }
  }

  // 7. The services, in order: log, local asset server, upload, scope persistence,
  // window state. The bridge is what they register with.
  const auto configDir = app::appConfigDir(context->identifier);
  const auto dataDir = app::appDataDir(context->identifier);
  const auto logDir = app::appLogDir(context->identifier);
  const Result<std::filesystem::path> resourceDir = app::resourceDir();

  Result<std::shared_ptr<log::LogService>> logService = log::LogService::create({.level = level, .logDir = logDir});
  if (!logService) runFailed(logService.error());
  log::LogService::install(*logService);
  if (descriptors) log::debug("Open descriptor limit: " + std::to_string(*descriptors));

  // A server that cannot serve leaves the window without content; the rest goes on. The
  // page is then given no bridge: the bridge and the window get no origin to trust.
  Result<std::unique_ptr<server::AssetServer>> assetServer =
      server::AssetServer::start(server::embeddedBundle(), std::move(*listeners));
  if (!assetServer) {
    log::error(assetServer.error());
    appOrigin.clear();
  }

  bridge::BridgeConfig bridgeConfig;
  bridgeConfig.appOrigin = appOrigin;
  bridgeConfig.appName = context->productName;
  bridgeConfig.appVersion = context->versionText;
  if (resourceDir) bridgeConfig.resourceDir = *resourceDir;
  if (configDir) bridgeConfig.configDir = *configDir;
  if (dataDir) bridgeConfig.dataDir = *dataDir;
  if (logDir) bridgeConfig.logDir = *logDir;
  bridge::Bridge bridge(bridgeConfig);
  // Records written before this reach the standard output and the file only.
  (*logService)->setPageSink([&bridge](const std::string& line, int recordLevel) {
    bridge.events().emitAll("log://log", bridge::Json{{"message", line}, {"level", recordLevel}});
  });
  bridge.registerPlugin("log", "log", bridge::makeLogCommand());

  // Transfers read and write files for the page, so they obey the page's file scope.
  const services::UploadService uploads(
      {}, [&bridge](const std::filesystem::path& path) { return bridge.fileScope().isAllowed(path); });
  bridge.registerPlugin("upload", "upload", uploads.uploadHandler());
  bridge.registerPlugin("upload", "download", uploads.downloadHandler());
  bridge.registerPlugin("upload", "cancel", uploads.cancelHandler());

  services::ScopePersistence scopePersistence(bridge.fileScope(), bridgeConfig.dataDir / ".persisted-scope");
  scopePersistence.start();

  services::WindowStateService windowState(bridgeConfig.configDir / ".window-state");
  windowState.load();
  platform::Window* mainWindow = nullptr;  // main thread only
  auto onMain = [](std::function<void()> fn) { platform::postToMain(std::move(fn)); };
  auto openWindows = [&mainWindow] {
    return mainWindow ? std::vector<platform::Window*>{mainWindow} : std::vector<platform::Window*>{};
  };
  bridge.registerPlugin("window-state", "save_window_state", windowState.saveCommand(onMain, openWindows));
  bridge.registerPlugin("window-state", "restore_state", windowState.restoreCommand(onMain, openWindows));

  // The inventory export: the save dialog on the main thread, modal to the main window,
  // while the worker of the call waits for its answer and then writes the file.
  services::FileExport fileExport(
      [&mainWindow](const platform::SaveRequest& request) {
        auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
        auto chosen = answer->get_future();
        platform::postToMain([answer, request, &mainWindow] { answer->set_value(platform::askSavePath(mainWindow, request)); });
        return chosen.get();
      },
      [&bridge](const std::filesystem::path& path) { return bridge.fileScope().isAllowed(path); });
  bridge.registerPlugin("export", "save_csv", fileExport.csvHandler());

  // What each update did, kept by the host so that a page reload or a restart loses nothing.
  auto updateHistory = std::make_shared<history::UpdateHistory>(bridgeConfig.configDir / "update-history.jsonl");
  bridge.registerPlugin("history", "record", history::recordCommand(updateHistory));
  bridge.registerPlugin("history", "device", history::deviceCommand(updateHistory));
  bridge.registerPlugin("history", "span", history::spanCommand(updateHistory));
  bridge.registerPlugin("history", "latest", history::latestCommand(updateHistory));

  // 8. The host's own command.
  // Devices the user added by address, asked by unicast beside the multicast browse.
  auto manualDevices = std::make_shared<discovery::ManualDevices>(bridgeConfig.configDir / ".manual-devices");
  mdns::AddressQuerierOptions addressOptions;
  // Whole-system tests cannot wait minutes for three unanswered rounds.
  if (auto ms = app::environmentValue("VE_LUNA_TEST_ADDRESS_ROUND_MS")) {
    long value = std::strtol(ms->c_str(), nullptr, 10);
    if (value >= 100) addressOptions.interval = std::chrono::milliseconds(value);
  }
  discovery::MdnsBrowse mdnsBrowse(discovery::systemResolverFactory(), manualDevices, addressOptions);
  bridge.registerCommand("mdns_browse", mdnsBrowse.handler());
  bridge.registerCommand("manual_devices_list", manualDevices->listHandler());
  bridge.registerCommand("manual_devices_add", manualDevices->addHandler());
  bridge.registerCommand("manual_devices_remove", manualDevices->removeHandler());

  // 9. Build: the window system, then the update check in the background.
  Result<std::unique_ptr<platform::Application>> application = platform::Application::create(*context);
  if (!application) runFailed(application.error());

  platform::WindowSetup setup;
  setup.config = context->mainWindow;
  setup.icon = context->icon;
  setup.url = rootUrl;
  setup.appOrigin = appOrigin;
  setup.hooks.webViewReady = [&](platform::Window& window) {
    windowState.restore(window);
    mainWindow = &window;
  };
  setup.hooks.closeRequested = [&](platform::Window& window) {
    windowState.capture(window);
    mainWindow = nullptr;
  };
  (*application)->openWindow(std::move(setup), bridge);
  // At exit the records are written; a failure is ignored.
  auto saveAndExit = [&windowState] {
    windowState.save();
    exitNow(0);
  };

  // 10. The run-loop callback: updater events are logged on the main thread.
  update::startInBackground(
      updateSettings, update::askOnMainThread([&mainWindow] { return mainWindow; }),
      [](const update::UpdaterEvent& event) { platform::postToMain([event] { update::logEvent(event); }); },
      // The installer has started: the application ends at once, keeping its window state.
      [&] {
        platform::postToMain([&] {
          if (mainWindow) windowState.capture(*mainWindow);
          saveAndExit();
        });
      },
      // After the user accepts: the download and the signature check in a window of their own.
      update::showProgressWindow([&mainWindow] { return mainWindow; }));

  (*application)->run();
  saveAndExit();
}
