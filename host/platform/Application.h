#pragma once
// Start of the window system, the application's windows and the run loop.
// Main thread only. The backend (platform/gtk/ today) defines Application::create.
#include <functional>
#include <memory>
#include <string>

#include "app/AppContext.h"
#include "log/Result.h"
#include "platform/Window.h"

namespace veluna::bridge {
class Bridge;
}

namespace veluna::platform {

// Where the services hook into a window's life.
struct WindowHooks {
  // The web view exists, the window is not shown yet: restore a saved state here.
  std::function<void(Window&)> webViewReady;
  // The window is about to close: refresh what is kept about it.
  std::function<void(Window&)> closeRequested;
};

struct WindowSetup {
  app::WindowConfig config;
  app::WindowIcon icon;
  std::string url;        // the first page, "http://localhost:{port}/"
  std::string appOrigin;  // "http://localhost:{port}": the only origin that may use the bridge
  WindowHooks hooks;
};

class Application {
 public:
  virtual ~Application() = default;

  // Initialises the window system and routes its log records into the process log.
  // Fails when there is no display or no web view runtime.
  static Result<std::unique_ptr<Application>> create(const app::AppContext& context);

  // The window is created, attached to the bridge and shown once run() has started.
  virtual void openWindow(WindowSetup setup, bridge::Bridge& bridge) = 0;
  // Runs the loop until the last window has closed.
  virtual void run() = 0;
};

}  // namespace veluna::platform
