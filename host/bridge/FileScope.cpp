#include "bridge/FileScope.h"

#include <system_error>

namespace veluna::bridge {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecursive = "/**";

// Patterns are kept canonical too, so a forbidden file reached through a linked
// folder is still recognised.
std::string canonicalPattern(const std::string& pattern) {
  if (pattern == "**") return pattern;
  if (pattern.size() > kRecursive.size() && pattern.ends_with(kRecursive)) {
    auto base = FileScope::canonical(pattern.substr(0, pattern.size() - kRecursive.size()));
    return base.empty() ? std::string() : (base / "**").string();
  }
  return FileScope::canonical(pattern).string();
}

bool covers(const std::string& pattern, const std::string& path) {
  if (pattern == "**") return true;
  if (pattern.ends_with(kRecursive)) {
    std::string base = pattern.substr(0, pattern.size() - kRecursive.size());
    if (base.empty()) return true;  // "/**"
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            path[base.size()] == '/');
  }
  return path == pattern;
}

}  // namespace

fs::path FileScope::canonical(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return {};
  // Resolves every symbolic link of the part that exists; the rest is normalised.
  fs::path result = fs::weakly_canonical(absolute, ec);
  if (ec) return {};
  result = result.lexically_normal();
  std::string text = result.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void FileScope::allow(const std::string& pattern) {
  std::string canon = canonicalPattern(pattern);
  if (canon.empty()) return;
  AllowObserver observer;
  {
    std::lock_guard lock(mutex_);
    for (const auto& p : allowed_)
      if (p == canon) return;
    allowed_.push_back(canon);
    observer = observer_;
  }
  if (observer) observer(canon);
}

void FileScope::forbid(const std::string& pattern) {
  std::string canon = canonicalPattern(pattern);
  if (canon.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& p : forbidden_)
    if (p == canon) return;
  forbidden_.push_back(canon);
}

bool FileScope::isAllowed(const fs::path& path) const {
  std::string canon = canonical(path).string();
  if (canon.empty()) return false;
  std::lock_guard lock(mutex_);
  for (const auto& p : forbidden_)
    if (covers(p, canon)) return false;
  for (const auto& p : allowed_)
    if (covers(p, canon)) return true;
  return false;
}

std::vector<std::string> FileScope::allowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

std::vector<std::string> FileScope::forbidden() const {
  std::lock_guard lock(mutex_);
  return forbidden_;
}

void FileScope::setAllowObserver(AllowObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace veluna::bridge
