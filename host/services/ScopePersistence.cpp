#include "services/ScopePersistence.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/ProcessId.h"
#include "bridge/PathRules.h"

namespace veluna::services {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> texts(const Json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

ScopePersistence::ScopePersistence(bridge::FileScope& scope, std::filesystem::path file)
    : scope_(scope), file_(std::move(file)) {}

ScopePersistence::~ScopePersistence() { scope_.setAllowObserver(nullptr); }

void ScopePersistence::start() {
  // Before anything else, so there is no moment in which the page could read it.
  scope_.forbid(bridge::pathToUtf8(file_));
  scope_.forbid(bridge::pathToUtf8(tempFile()));

  std::vector<std::string> allowed, forbidden;
  {
    std::ifstream in(file_, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      Json j = Json::parse(text.str(), nullptr, false);
      if (!j.is_discarded() && j.is_object()) {
        allowed = texts(j, "allowedPaths");
        forbidden = texts(j, "forbiddenPatterns");
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    forbidden_ = forbidden;
    allowed_.clear();
  }
  for (const auto& p : forbidden) scope_.forbid(p);
  scope_.setAllowObserver([this](const std::string& pattern) { onAllowed(pattern); });
  // Each one comes back through the observer in its canonical form; the file is written
  // once for all of them.
  starting_ = true;
  for (const auto& p : allowed) scope_.allow(p);
  starting_ = false;
  write();
}

void ScopePersistence::onAllowed(const std::string& pattern) {
  {
    std::lock_guard lock(mutex_);
    if (std::find(allowed_.begin(), allowed_.end(), pattern) != allowed_.end()) return;
    allowed_.push_back(pattern);
  }
  if (!starting_) write();
}

std::filesystem::path ScopePersistence::tempFile() const {
  auto tmp = file_;
  tmp += ".tmp-" + std::to_string(app::processId());
  return tmp;
}

bool ScopePersistence::write() const {
  Json j;
  {
    std::lock_guard lock(mutex_);
    j = Json{{"allowedPaths", allowed_}, {"forbiddenPatterns", forbidden_}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto tmp = tempFile();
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
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

}  // namespace veluna::services
