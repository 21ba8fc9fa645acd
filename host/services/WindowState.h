#pragma once
// The window-state service: per window label, the size, position and whether the window
// is maximized, visible, decorated and full-screen, kept between runs in ".window-state"
// in the configuration folder. The records are guarded by a lock; restore and capture
// take a Window and so run on the main thread, load and save on any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Command.h"
#include "platform/Window.h"

namespace veluna::services {

// Which aspects a command touches, as the page passes them in `flags` (all when absent).
enum WindowStateFlag : std::uint32_t {
  kStateSize = 1u << 0,
  kStatePosition = 1u << 1,
  kStateMaximized = 1u << 2,
  kStateVisible = 1u << 3,
  kStateDecorations = 1u << 4,
  kStateFullscreen = 1u << 5,
  kStateAll = (1u << 6) - 1,
};

// `base` with the aspects in `flags` taken from `from`.
platform::WindowState mergeState(platform::WindowState base, const platform::WindowState& from, std::uint32_t flags);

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

  // The service's commands, "plugin:window-state|save_window_state" { flags } and
  // "plugin:window-state|restore_state" { label, flags }. Handlers run on a worker; they
  // reach the windows through onMain, which runs a function on the main thread, where
  // windows() lists the open ones. The service must outlive the handlers.
  using OnMain = std::function<void(std::function<void()>)>;
  using OpenWindows = std::function<std::vector<platform::Window*>()>;
  bridge::CommandHandler saveCommand(OnMain onMain, OpenWindows windows);
  bridge::CommandHandler restoreCommand(OnMain onMain, OpenWindows windows);

 private:
  void capture(const platform::Window& window, std::uint32_t flags);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, platform::WindowState> records_;
};

}  // namespace veluna::services
