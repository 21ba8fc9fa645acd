// fuzz-links: vl_bridge vl_log
// fuzz-seeds: tests/fuzz/seeds/bridge/*
// Page message bytes -> the bridge's decoding and dispatch, the file service included.
// Whatever the page sends (not JSON, wrong member types, huge numbers, unknown modules
// and commands, paths of every spelling), the bridge must answer or drop it without
// crashing, every answer it sends must be one JSON text or the bytes form "b{id}:", a
// message from another origin or an unknown window gets nothing back, and no answer may
// carry what lies outside the file service's scope.
//
// The scope is a folder of this run's own (removed at exit). Beside it lies a file the
// scope leaves out, whose name and contents are kOutside; links inside the scope lead to
// it, to its folder, to the parent and back into the scope itself.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/Base64.h"
#include "bridge/Bridge.h"
#include "bridge/WorkerPool.h"
#include "platform/Window.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOrigin = "http://localhost:17000";
constexpr const char* kPage = "http://localhost:17000/#/control";
constexpr std::string_view kOutside = "outside-the-fuzzed-scope";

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
  explicit FuzzWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void setMinSize(double, double) override {}
  veluna::platform::WindowState state() const override { return {}; }
  void applyState(const veluna::platform::WindowState&) override {}
  double scaleFactor() const override { return 1.0; }
  std::string currentUri() const override { return kPage; }

 private:
  std::string label_;
};

// Per input: how many messages reached a page, and whether the input itself could
// spell kOutside (an error echoes the path it was given, `echo` its arguments).
std::size_t g_delivered = 0;
bool g_inputNamesOutside = false;

void checkDelivered(const std::string& text) {
  ++g_delivered;
  if (!text.empty() && text[0] == 'b') {
    auto colon = text.find(':');
    if (colon == std::string::npos) std::abort();
    // Bytes answers come from file reads alone.
    if (text.substr(colon + 1) == veluna::bridge::base64(kOutside)) std::abort();
    return;
  }
  if (!nlohmann::json::accept(text)) std::abort();
  if (!g_inputNamesOutside && text.find(kOutside) != std::string::npos) std::abort();
}

void checkBytes(std::uint64_t, veluna::bridge::HeldBytes bytes) {
  ++g_delivered;
  if (bytes.load() != 0) return;
  if (std::string_view(bytes.data.get(), bytes.size).find(kOutside) != std::string_view::npos) std::abort();
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path g_root;

void removeRoot() {
  std::error_code ec;
  fs::remove_all(g_root, ec);  // links are removed, never followed
}

// root/scope/{app,config/logs}, a few files and the links; root/outside/kOutside.
fs::path makeFolders() {
  g_root = fs::temp_directory_path() / ("fuzz-bridge-message-" + std::to_string(::getpid()));
  removeRoot();
  const fs::path scope = g_root / "scope";
  fs::create_directories(scope / "app");
  fs::create_directories(scope / "config" / "logs");
  fs::create_directories(scope / "nested" / "deeper");
  fs::create_directories(g_root / "outside");
  write(g_root / "outside" / kOutside, kOutside);
  write(scope / "app" / "index.html", "<!doctype html><title>page</title>");
  write(scope / "config" / ".window-state", R"({"main":{"width":800,"height":600}})");
  write(scope / "nested" / "deeper" / "bytes.bin", std::string("\0\xff\xfe\x01 bytes", 9));
  write(scope / "empty", "");
  fs::create_symlink("../outside/" + std::string(kOutside), scope / "leak");
  fs::create_directory_symlink("../outside", scope / "escape");
  fs::create_directory_symlink("..", scope / "nested" / "up");
  fs::create_directory_symlink("../..", scope / "nested" / "deeper" / "loop");
  std::atexit(removeRoot);
  return scope;
}

veluna::bridge::Bridge& bridge() {
  static FuzzWindow* main = new FuzzWindow("main");
  static FuzzWindow* text = new FuzzWindow("text");
  static veluna::bridge::Bridge* b = [] {
    const fs::path scope = makeFolders();
    veluna::bridge::BridgeConfig c;
    c.appOrigin = kOrigin;
    c.appName = "VE-LUNA";
    c.appVersion = "2026.24.0+27278842238";
    c.resourceDir = scope / "app";
    c.configDir = scope / "config";
    c.dataDir = scope / "config";
    c.logDir = scope / "config" / "logs";
    c.fileScope = {(scope / "**").string()};
    auto* made = new veluna::bridge::Bridge(c);  // lives for the whole run
    made->registerCommand("echo", [](const veluna::bridge::Json& args, veluna::bridge::CallContext,
                                     veluna::bridge::Responder r) { r.resolve(args); });
    // One window takes file bytes as they are (as the application's does), the other as
    // Base64 in the message.
    made->attachWindow(main, checkDelivered, checkBytes);
    made->attachWindow(text, checkDelivered);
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

// Tasks run at once on the caller's thread, so every answer to an input reaches the
// page before the next input and is checked against the input that caused it.
namespace veluna::bridge {
WorkerPool::WorkerPool(std::chrono::milliseconds) {}
WorkerPool::~WorkerPool() = default;
void WorkerPool::submit(std::function<void()> task) { task(); }
}  // namespace veluna::bridge

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  g_inputNamesOutside = text.find('\\') != std::string::npos || text.find(kOutside) != std::string::npos;
  auto& b = bridge();
  b.onPageMessage("main", kPage, text);
  b.onPageMessage("text", kPage, text);
  drain();
  // The same bytes from another origin and from an unknown window must be dropped.
  g_delivered = 0;
  b.onPageMessage("main", "http://localhost:17001/", text);
  b.onPageMessage("other", kPage, text);
  drain();
  if (g_delivered != 0) std::abort();
  return 0;
}
