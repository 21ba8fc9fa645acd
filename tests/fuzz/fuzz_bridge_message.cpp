// fuzz-links: vl_bridge vl_log
// fuzz-seeds: tests/fuzz/seeds/bridge/*
// Page message bytes -> the bridge's decoding and dispatch. Whatever the page sends (not
// JSON, wrong member types, huge numbers, unknown modules and commands), the bridge must
// answer or drop it without crashing, and every answer it sends must be one JSON text or
// the bytes form "b{id}:".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/Bridge.h"
#include "platform/Window.h"

namespace {

constexpr const char* kOrigin = "http://localhost:17000";
constexpr const char* kPage = "http://localhost:17000/#/control";

std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;

void drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(g_mutex);
      if (g_queue.empty()) return;
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    fn();
  }
}

class FuzzWindow : public veluna::platform::Window {
 public:
  const std::string& label() const override { return label_; }
  void setMinSize(double, double) override {}
  veluna::platform::WindowState state() const override { return {}; }
  void applyState(const veluna::platform::WindowState&) override {}
  double scaleFactor() const override { return 1.0; }
  std::string currentUri() const override { return kPage; }

 private:
  std::string label_ = "main";
};

void checkDelivered(const std::string& text) {
  if (!text.empty() && text[0] == 'b') {
    if (text.find(':') == std::string::npos) std::abort();
    return;
  }
  if (!nlohmann::json::accept(text)) std::abort();
}

veluna::bridge::Bridge& bridge() {
  static FuzzWindow* window = new FuzzWindow;
  static veluna::bridge::Bridge* b = [] {
    auto root = std::filesystem::temp_directory_path() / "fuzz-bridge-message";
    std::filesystem::create_directories(root / "app");
    std::filesystem::create_directories(root / "config");
    veluna::bridge::BridgeConfig c;
    c.appOrigin = kOrigin;
    c.appName = "VE-LUNA";
    c.appVersion = "2026.24.0+27278842238";
    c.resourceDir = root / "app";
    c.configDir = root / "config";
    c.dataDir = root / "config";
    c.logDir = root / "config" / "logs";
    auto* made = new veluna::bridge::Bridge(c);  // lives for the whole run
    made->registerCommand("echo", [](const veluna::bridge::Json& args, veluna::bridge::CallContext,
                                     veluna::bridge::Responder r) { r.resolve(args); });
    made->attachWindow(window, checkDelivered);
    return made;
  }();
  return *b;
}

}  // namespace

namespace veluna::platform {
void postToMain(std::function<void()> fn) {
  std::lock_guard lock(g_mutex);
  g_queue.push_back(std::move(fn));
}
bool askYesNo(Window*, const std::string&, const std::string&) { return false; }
}  // namespace veluna::platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file service would read whatever path the input names (a device file never ends).
  if (text.find("fs") != std::string_view::npos) return 0;
  auto& b = bridge();
  b.onPageMessage("main", kPage, std::string(text));
  // The same bytes from another origin and from an unknown window must be dropped.
  b.onPageMessage("main", "http://localhost:17001/", std::string(text));
  b.onPageMessage("other", kPage, std::string(text));
  drain();
  return 0;
}
