#pragma once
// The window-state service: per window label, the size, position and whether the window
// is maximized, visible, decorated and full-screen, kept between runs in ".window-state"
// in the configuration folder. The records are guarded by a lock; restore and capture
// take a Window and so run on the main thread, load and save on any thread.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Window.h"

namespace veluna::services {

class WindowStateService {
 public:
  // `file` is configDir/.window-state.
  explicit WindowStateService(std::filesystem::path file);

  // At start. A missing or unreadable file, or one that is not ours, leaves no records,
  // so the window keeps its configured size and the system's placement.
  void load();
  // When the window's web view is ready: applies the saved record of its label, if any.
  void restore(platform::Window& window) const;
  // When the window is asked to close: refreshes the record from the window.
  void capture(const platform::Window& window);
  // At exit: writes every record. Returns false on failure, which callers ignore.
  bool save() const;

  std::optional<platform::WindowState> record(const std::string& label) const;

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, platform::WindowState> records_;
};

}  // namespace veluna::services
