#include "bridge/FileScope.h"

#include "bridge/PathRules.h"

namespace veluna::bridge {
namespace fs = std::filesystem;

namespace {

// "{folder}/**" (either separator on Windows): everything below the folder.
bool isRecursive(std::string_view pattern) {
  return pattern.size() >= 3 && pattern.ends_with("**") && os::isSeparator(pattern[pattern.size() - 3]);
}

// Patterns are kept canonical too, so a forbidden file reached through a linked
// folder is still recognised.
std::string canonicalPattern(const std::string& pattern) {
  if (pattern == "**") return pattern;
  if (pattern.size() > 3 && isRecursive(pattern)) {
    std::string base = pathToUtf8(FileScope::canonical(pathFromUtf8(pattern.substr(0, pattern.size() - 3))));
    if (base.empty()) return base;
    if (!os::isSeparator(base.back())) base += os::separator();
    return base + "**";
  }
  return pathToUtf8(FileScope::canonical(pathFromUtf8(pattern)));
}

// Both in their comparison form (FileScope::Pattern::key).
bool covers(const std::string& pattern, const std::string& path) {
  if (pattern == "**") return true;
  if (isRecursive(pattern)) {
    std::string_view base(pattern.data(), pattern.size() - 3);
    if (base.empty()) return true;  // "/**"
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            os::isSeparator(path[base.size()]));
  }
  return path == pattern;
}

}  // namespace

fs::path FileScope::canonical(const fs::path& path) { return os::canonical(path); }

std::optional<FileScope::Pattern> FileScope::makePattern(const std::string& pattern) {
  std::string canon = canonicalPattern(pattern);
  if (canon.empty()) return std::nullopt;
  std::string key = os::scopeKey(canon);
  return Pattern{std::move(canon), std::move(key)};
}

bool FileScope::add(std::vector<Pattern>& list, Pattern pattern) {
  for (const auto& p : list)
    if (p.key == pattern.key) return false;
  list.push_back(std::move(pattern));
  return true;
}

void FileScope::allow(const std::string& pattern) {
  auto p = makePattern(pattern);  // touches the disk: outside the lock
  if (!p) return;
  const std::string text = p->text;
  AllowObserver observer;
  {
    std::lock_guard lock(mutex_);
    if (!add(allowed_, std::move(*p))) return;
    observer = observer_;
  }
  if (observer) observer(text);
}

void FileScope::forbid(const std::string& pattern) {
  auto p = makePattern(pattern);
  if (!p) return;
  std::lock_guard lock(mutex_);
  add(forbidden_, std::move(*p));
}

bool FileScope::isAllowed(const fs::path& path) const {
  const std::string canon = pathToUtf8(canonical(path));
  if (canon.empty()) return false;
  const std::string key = os::scopeKey(canon);
  // "**" stands for the paths of this machine: a share may name one of its own files
  // ("\\localhost\C$\...") in a spelling no local pattern matches.
  const bool network = os::splitRoot(canon).network;
  std::lock_guard lock(mutex_);
  for (const auto& p : forbidden_)
    if (covers(p.key, key)) return false;
  for (const auto& p : allowed_)
    if (!(network && p.key == "**") && covers(p.key, key)) return true;
  return false;
}

std::vector<std::string> FileScope::allowed() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& p : allowed_) out.push_back(p.text);
  return out;
}

std::vector<std::string> FileScope::forbidden() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& p : forbidden_) out.push_back(p.text);
  return out;
}

void FileScope::setAllowObserver(AllowObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace veluna::bridge
