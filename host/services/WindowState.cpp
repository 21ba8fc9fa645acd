#include "services/WindowState.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/ProcessId.h"

namespace veluna::services {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxExtent = 100000;

std::optional<platform::WindowState> parseRecord(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  platform::WindowState s;
  auto extent = [&](const char* key, int& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    auto v = it->get<long long>();
    if (v < 1 || v > kMaxExtent) return false;
    out = static_cast<int>(v);
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  auto coord = [&](const char* key, std::optional<int>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    auto v = it->get<long long>();
    if (v < -kMaxExtent || v > kMaxExtent) return false;
    out = static_cast<int>(v);
    return true;
  };
  if (!extent("width", s.width) || !extent("height", s.height) || !coord("x", s.x) || !coord("y", s.y) ||
      !flag("maximized", s.maximized) || !flag("visible", s.visible) || !flag("decorated", s.decorated) ||
      !flag("fullscreen", s.fullscreen))
    return std::nullopt;
  // A position needs both coordinates; half of one is left to the system.
  if (s.x.has_value() != s.y.has_value()) s.x = s.y = std::nullopt;
  return s;
}

Json toJson(const platform::WindowState& s) {
  return Json{{"width", s.width},
              {"height", s.height},
              {"x", s.x ? Json(*s.x) : Json()},
              {"y", s.y ? Json(*s.y) : Json()},
              {"maximized", s.maximized},
              {"visible", s.visible},
              {"decorated", s.decorated},
              {"fullscreen", s.fullscreen}};
}

std::optional<std::uint32_t> flagsArg(const bridge::Json& args) {
  auto it = args.find("flags");
  if (it == args.end() || it->is_null()) return kStateAll;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > kStateAll)
    return std::nullopt;
  return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

}  // namespace

platform::WindowState mergeState(platform::WindowState base, const platform::WindowState& from, std::uint32_t flags) {
  if (flags & kStateSize) {
    base.width = from.width;
    base.height = from.height;
  }
  if (flags & kStatePosition) {
    base.x = from.x;
    base.y = from.y;
  }
  if (flags & kStateMaximized) base.maximized = from.maximized;
  if (flags & kStateVisible) base.visible = from.visible;
  if (flags & kStateDecorations) base.decorated = from.decorated;
  if (flags & kStateFullscreen) base.fullscreen = from.fullscreen;
  return base;
}

WindowStateService::WindowStateService(std::filesystem::path file) : file_(std::move(file)) {}

void WindowStateService::load() {
  std::map<std::string, platform::WindowState> loaded;
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    Json j = Json::parse(text.str(), nullptr, false);
    if (!j.is_discarded() && j.is_object())
      for (const auto& [label, record] : j.items())
        if (auto s = parseRecord(record)) loaded[label] = *s;
  }
  std::lock_guard lock(mutex_);
  records_ = std::move(loaded);
}

void WindowStateService::restore(platform::Window& window) const {
  std::optional<platform::WindowState> s;
  {
    std::lock_guard lock(mutex_);
    auto it = records_.find(window.label());
    if (it != records_.end()) s = it->second;
  }
  if (s) window.applyState(*s);
}

void WindowStateService::capture(const platform::Window& window) { capture(window, kStateAll); }

void WindowStateService::capture(const platform::Window& window, std::uint32_t flags) {
  platform::WindowState s = window.state();
  std::lock_guard lock(mutex_);
  auto it = records_.find(window.label());
  records_[window.label()] = mergeState(it != records_.end() ? it->second : s, s, flags);
}

bool WindowStateService::save() const {
  Json j = Json::object();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, s] : records_) j[label] = toJson(s);
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // Written beside and renamed over, so a crash mid-write or a second instance exiting
  // at the same moment never leaves half a file.
  auto tmp = file_;
  tmp += ".tmp-" + std::to_string(app::processId());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.close();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::filesystem::rename(tmp, file_, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

std::optional<platform::WindowState> WindowStateService::record(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

bridge::CommandHandler WindowStateService::saveCommand(OnMain onMain, OpenWindows windows) {
  return [this, onMain = std::move(onMain), windows = std::move(windows)](const bridge::Json& args,
                                                                          const bridge::CallContext&,
                                                                          bridge::Responder reply) {
    auto flags = flagsArg(args);
    if (!flags) return reply.reject("invalid args `flags` for command `save_window_state`: expected a number");
    onMain([this, windows, flags = *flags, reply] {
      for (platform::Window* w : windows()) capture(*w, flags);
      if (save()) reply.resolve(nullptr);
      else reply.reject("failed to save window state");
    });
  };
}

bridge::CommandHandler WindowStateService::restoreCommand(OnMain onMain, OpenWindows windows) {
  return [this, onMain = std::move(onMain), windows = std::move(windows)](const bridge::Json& args,
                                                                          const bridge::CallContext&,
                                                                          bridge::Responder reply) {
    auto label = args.find("label");
    if (label == args.end() || !label->is_string())
      return reply.reject("invalid args `label` for command `restore_state`: expected a text");
    auto flags = flagsArg(args);
    if (!flags) return reply.reject("invalid args `flags` for command `restore_state`: expected a number");
    onMain([this, windows, label = label->get<std::string>(), flags = *flags, reply] {
      for (platform::Window* w : windows()) {
        if (w->label() != label) continue;
        if (auto s = record(label)) w->applyState(mergeState(w->state(), *s, flags));
        return reply.resolve(nullptr);
      }
      reply.reject("window not found: " + label);
    });
  };
}

}  // namespace veluna::services
