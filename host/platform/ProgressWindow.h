#pragma once
// A small native window that shows a long task's progress with a Cancel button, above
// the application's window but not modal: the page keeps working behind it. Made, fed
// and closed from any thread; each call is carried to the main thread in order.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Window.h"

namespace veluna::platform {

struct ProgressTexts {
  std::string title;       // the window's title
  std::string heading;     // the line above the bar
  std::string cancel;      // the button
  std::string cancelling;  // the status once Cancel was pressed
};

class ProgressWindow {
 public:
  // Closes the window.
  virtual ~ProgressWindow() = default;
  // status: the line below the bar; fraction 0 to 1, none while the whole is not known.
  virtual void show(const std::string& status, std::optional<double> fraction) = 0;
  // Whether the user pressed Cancel or closed the window.
  virtual bool cancelled() const = 0;
};

// parent is asked on the main thread for the window to sit above (none: on its own).
std::unique_ptr<ProgressWindow> openProgressWindow(std::function<Window*()> parent, ProgressTexts texts);

}  // namespace veluna::platform
