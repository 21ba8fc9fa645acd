#pragma once
// The seam between the host and the window system. Everything outside platform/ sees
// only this header; platform/gtk/ implements it today, a WebView2 backend can sit beside.
// All Window methods are called on the main thread only.
#include <functional>
#include <optional>
#include <string>

namespace veluna::platform {

// What the window-state service keeps per window label.
struct WindowState {
  int width = 800;
  int height = 600;
  std::optional<int> x;  // none: the system places the window
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Logical (device-independent) pixels.
  virtual void setMinSize(double width, double height) = 0;
  virtual WindowState state() const = 0;
  virtual void applyState(const WindowState& state) = 0;
  virtual double scaleFactor() const = 0;
  // The top document's current address, for the bridge's origin check.
  virtual std::string currentUri() const = 0;
};

// Runs fn on the main thread, in the order of the calls. Any thread may call it.
void postToMain(std::function<void()> fn);

// A native yes/no question, modal to parent when given. Main thread only.
bool askYesNo(Window* parent, const std::string& title, const std::string& message);

}  // namespace veluna::platform
