#pragma once
// The application's fixed configuration, built once at start-up. Built on the main
// thread; afterwards read-only, so any thread may read it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/SemVer.h"

namespace veluna::app {

// What the platform layer needs to create the main window. Sizes in logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string title;  // the product name (AppContext::create)
  std::string url = "index.html";  // relative to AppContext::frontendUrl
  double width = 800;
  double height = 600;
  std::optional<double> x, y;                          // none: the system places it
  std::optional<double> minWidth, minHeight;           // none
  std::optional<double> maxWidth, maxHeight;           // none
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fileDropEnabled = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> theme;      // none: follows the system
  std::optional<std::string> userAgent;  // none: the web view's own
};

// 32x32 RGBA, rows top to bottom, 4 bytes per pixel, not premultiplied.
struct WindowIcon {
  int width = 32;
  int height = 32;
  std::span<const std::uint8_t> rgba;  // width*height*4 bytes, static storage
};
const WindowIcon& windowIcon();

// The one place the product name and the version are written: the window title, the
// update check, the log and the page's footer all take them from here.
struct AppContext {
  std::string productName = "VE-LUNA";
  std::string versionText = "2026.24.0+27278842238";
  SemVer version;
  std::string authors = "Tessaly Audio \u00ae";
  std::string description = "Solaridge Control Center";
  std::string identifier = "com.tessaly-audio.solaridge-control-center";
  WindowConfig mainWindow;
  WindowIcon icon;
  // Replaced at start-up by the local root URL, "http://localhost:{port}/".
  std::string frontendUrl = "index.html";

  // Fails only if the fixed version text does not parse.
  static std::optional<AppContext> create();
};

// "http://localhost:{port}/": the root of the local asset server and the page's origin.
std::string localRootUrl(std::uint16_t port);

}  // namespace veluna::app
