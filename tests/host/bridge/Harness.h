#pragma once
// A bridge with one fake window "main" whose page is the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FakeMain.h"
#include "bridge/Bridge.h"

namespace veluna::testing {

using bridge::Json;

inline constexpr const char* kOrigin = "http://localhost:17000";
inline constexpr const char* kPage = "http://localhost:17000/#/control";

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void setMinSize(double w, double h) override {
    EXPECT_EQ(std::this_thread::get_id(), mainThread());
    minSize = {w, h};
  }
  platform::WindowState state() const override { return current; }
  void applyState(const platform::WindowState& s) override { current = s; }
  double scaleFactor() const override { return scale; }
  std::string currentUri() const override { return kPage; }

  std::optional<std::pair<double, double>> minSize;
  platform::WindowState current;
  double scale = 1.0;

 private:
  std::string label_;
};

// A message as the page's transport reads it; a bytes answer ("b{id}:   BASE64") becomes
// an answer whose value is the Base64 text, marked "bytes".
inline Json parseMessage(const std::string& text) {
  if (!text.starts_with("b")) return Json::parse(text);
  auto colon = text.find(':');
  EXPECT_NE(colon, std::string::npos) << text.substr(0, 40);
  auto start = text.find_first_not_of(' ', colon + 1);
  return Json{{"kind", "answer"},
              {"id", std::stoull(text.substr(1, colon - 1))},
              {"ok", true},
              {"value", start == std::string::npos ? "" : text.substr(start)},
              {"bytes", true}};
}

// A file with these bytes, its folders created.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Page {
  std::vector<Json> messages;  // as delivered, in order

  std::vector<Json> answers(std::uint64_t id) const {
    std::vector<Json> out;
    for (const auto& m : messages)
      if (m["kind"] == "answer" && m["id"] == id) out.push_back(m);
    return out;
  }
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& m : messages)
      if (m["kind"] == "event") out.push_back(m);
    return out;
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  static bridge::BridgeConfig config(const std::filesystem::path& root) {
    bridge::BridgeConfig c;
    c.appOrigin = kOrigin;
    c.appName = "VE-LUNA";
    c.appVersion = "2026.24.0+27278842238";
    c.resourceDir = root / "app";
    c.configDir = root / "config";
    c.dataDir = root / "config";
    c.logDir = root / "config" / "logs";
    return c;
  }

  BridgeTest()
      : root_(makeRoot()), bridge_(config(root_)) {
    attach(main_, mainPage_);
  }
  ~BridgeTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::filesystem::path makeRoot() {
    auto dir = std::filesystem::temp_directory_path() /
               ("bridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir / "app");
    std::filesystem::create_directories(dir / "config");
    return dir;
  }
  static int& counter() {
    static int n = 0;
    return n;
  }

  // raw: the window takes file bytes as they are; they arrive as an answer whose value
  // is the bytes as a text, marked "raw", and "file" when they came as the open file.
  void attach(FakeWindow& w, Page& page, bool raw = false) {
    bridge::Bridge::BytesDelivery deliverBytes;
    if (raw)
      deliverBytes = [&page](std::uint64_t id, bridge::HeldBytes bytes) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread());
        const bool file = bytes.fd >= 0;
        EXPECT_EQ(bytes.load(), 0);
        page.messages.push_back(Json{{"kind", "answer"},
                                     {"id", id},
                                     {"ok", true},
                                     {"value", std::string(bytes.data.get(), bytes.size)},
                                     {"raw", true},
                                     {"file", file}});
      };
    bridge_.attachWindow(
        &w,
        [&page](const std::string& text) {
          EXPECT_EQ(std::this_thread::get_id(), mainThread());
          page.messages.push_back(parseMessage(text));
        },
        std::move(deliverBytes));
  }

  // Sends a message from the main window's page; returns its id.
  std::uint64_t send(Json msg, const std::string& label = "main", const std::string& uri = kPage) {
    std::uint64_t id = msg.value("id", std::uint64_t{0});
    bridge_.onPageMessage(label, uri, msg.dump());
    return id;
  }
  std::uint64_t call(const std::string& cmd, Json args = Json::object()) {
    return send(Json{{"id", ++nextId_}, {"cmd", cmd}, {"args", std::move(args)}});
  }
  std::uint64_t builtin(const std::string& module, const std::string& op, Json args = Json::object(),
                        const std::string& label = "main") {
    return send(Json{{"id", ++nextId_}, {"module", module}, {"op", op}, {"args", std::move(args)}}, label);
  }

  // The one answer to `id` on `page` (waits for it).
  Json answer(std::uint64_t id, Page* page = nullptr) {
    Page& p = page ? *page : mainPage_;
    bool got = pumpMainUntil([&] { return !p.answers(id).empty(); });
    EXPECT_TRUE(got) << "no answer to call " << id;
    if (!got) return Json();
    pumpMainIdle();
    auto all = p.answers(id);
    EXPECT_EQ(all.size(), 1u) << "call " << id << " answered more than once";
    return all.front();
  }
  Json value(std::uint64_t id) {
    Json a = answer(id);
    EXPECT_EQ(a["ok"], true) << a.dump();
    return a["value"];
  }
  std::string error(std::uint64_t id) {
    Json a = answer(id);
    EXPECT_EQ(a["ok"], false) << a.dump();
    return a["value"].is_string() ? a["value"].get<std::string>() : a.dump();
  }

  // A call after everything sent so far; once it is answered, anything queued before
  // it has been delivered too.
  void settle() { value(builtin("app", "getAppName")); }

  std::filesystem::path root_;
  bridge::Bridge bridge_;
  FakeWindow main_{"main"};
  Page mainPage_;
  std::uint64_t nextId_ = 1000;
};

}  // namespace veluna::testing
