#pragma once
// The IPC bridge between the pages of the application's windows and the host.
// Main thread unless a method says otherwise.
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Command.h"
#include "bridge/FileScope.h"
#include "platform/Window.h"

namespace veluna::bridge {

struct BridgeConfig {
  std::string appOrigin;   // "http://localhost:{port}": scheme, host and port, no path
  std::string appName;     // "VE-LUNA"
  std::string appVersion;  // "2026.24.0+27278842238"
  std::string frameworkVersion = "1.0.0";  // the bridge's own version, app > getFrameworkVersion
  std::filesystem::path resourceDir;   // base folder code Resource (17): the executable's folder
  std::filesystem::path configDir;     // AppConfig (21)
  std::filesystem::path dataDir;       // AppData (22), also holds .persisted-scope
  std::filesystem::path logDir;        // AppLog (25)
  // The file service's scope at first (FileScope patterns); the application's is every
  // path, a fuzzer's a folder of its own.
  std::vector<std::string> fileScope = {"**"};
};

// A file's bytes for the page: in memory, or, for a regular file, the file itself, open
// for reading, whose first `size` bytes are what whoever takes it reads. Move-only; closes
// the descriptor.
struct HeldBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  int fd = -1;

  HeldBytes() = default;
  HeldBytes(std::unique_ptr<char[]> bytes, std::size_t length) : data(std::move(bytes)), size(length) {}
  HeldBytes(HeldBytes&& other) noexcept;
  HeldBytes& operator=(HeldBytes&& other) noexcept;
  ~HeldBytes();
  // Reads a descriptor's bytes into memory (the file's bytes up to its end); 0 when they
  // are there, else the error number of the failed read.
  int load();
};

// Answers in the form deliver() takes, for a backend whose own way failed: the bytes as
// Base64 ("b{id}:TEXT", or the read's error if they were still in the file), an error.
std::string bytesAnswerText(std::uint64_t id, HeldBytes& bytes);
std::string errorAnswerText(std::uint64_t id, std::string_view error);

class Bridge {
 public:
  explicit Bridge(BridgeConfig config);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registration happens before the window opens.
  // A host command of its own, such as "mdns_browse": matched byte for byte.
  void registerCommand(const std::string& name, CommandHandler handler);
  // A service command, called by the page as "plugin:{service}|{command}".
  void registerPlugin(const std::string& service, const std::string& command, CommandHandler handler);

  // The window backend attaches each window once its web view exists. deliver(text)
  // hands one message to that window's top-document relay; the bridge calls it on the
  // main thread only.
  // deliverBytes(id, bytes), when given, hands the answer to a file read (call `id`)
  // to the page as the bytes themselves, on the main thread and in order with deliver.
  // Without it the bytes travel through deliver as Base64: "b{id}:TEXT".
  using BytesDelivery = std::function<void(std::uint64_t id, HeldBytes bytes)>;
  void attachWindow(platform::Window* window, std::function<void(const std::string&)> deliver,
                    BytesDelivery deliverBytes = {});
  // The window is going away: nothing more is delivered to it or asked of it.
  void detachWindow(const std::string& windowLabel);

  // One message from the relay of a window's top document; pageUri is the web view's
  // current URI, checked against appOrigin before anything is dispatched.
  void onPageMessage(const std::string& windowLabel, const std::string& pageUri, const std::string& message);

  // The window's top document was replaced (reload, navigation): its listeners are
  // dropped and answers to its pending calls go nowhere.
  void onPageReset(const std::string& windowLabel);

  // Events to the pages; any thread.
  EventSink& events();

  // The file-access scope of the built-in file service (all paths at first); the scope
  // persistence service forbids its own file here. Any thread.
  FileScope& fileScope();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veluna::bridge
