#pragma once
// The file-access scope of the built-in file-system service: which paths the page may
// touch. Any thread.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace veluna::bridge {

// Patterns are absolute paths, or a folder followed by "/**" for everything below it,
// or "**" alone for every path. A path is allowed when an allowed pattern covers it and
// no forbidden pattern does. Paths are canonicalised (".", "..", symbolic links) before
// they are compared, so no spelling of a forbidden path gets through.
class FileScope {
 public:
  // Called after allow() with the pattern that was added (outside the scope's lock).
  using AllowObserver = std::function<void(const std::string& pattern)>;

  void allow(const std::string& pattern);
  void forbid(const std::string& pattern);
  bool isAllowed(const std::filesystem::path& path) const;
  // The canonical form the check compares; empty when the path cannot be made absolute.
  static std::filesystem::path canonical(const std::filesystem::path& path);

  std::vector<std::string> allowed() const;
  std::vector<std::string> forbidden() const;
  void setAllowObserver(AllowObserver observer);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> allowed_;
  std::vector<std::string> forbidden_;
  AllowObserver observer_;
};

}  // namespace veluna::bridge
