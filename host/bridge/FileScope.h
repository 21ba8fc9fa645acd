#pragma once
// The file-access scope of the built-in file-system service: which paths the page may
// touch. Any thread.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veluna::bridge {

// Patterns are absolute paths (UTF-8), or a folder followed by "/**" for everything below
// it, or "**" alone for every path of this machine (not those on a network share). A path
// is allowed when an allowed pattern covers it and no forbidden pattern does. Paths are
// canonicalised (".", "..", symbolic links; on Windows also short names, and a device or
// data-stream spelling is refused) and compared as the platform compares names (letter
// case aside on Windows), so no spelling of a forbidden path gets through.
class FileScope {
 public:
  // Called after allow() with the pattern that was added (outside the scope's lock).
  using AllowObserver = std::function<void(const std::string& pattern)>;

  void allow(const std::string& pattern);
  void forbid(const std::string& pattern);
  bool isAllowed(const std::filesystem::path& path) const;
  // The canonical form the check compares; empty when the path cannot be made absolute
  // or is spelled in a refused form.
  static std::filesystem::path canonical(const std::filesystem::path& path);

  // The patterns in their canonical form.
  std::vector<std::string> allowed() const;
  std::vector<std::string> forbidden() const;
  void setAllowObserver(AllowObserver observer);

 private:
  struct Pattern {
    std::string text;  // canonical
    std::string key;   // what is compared
  };
  static std::optional<Pattern> makePattern(const std::string& pattern);
  static bool add(std::vector<Pattern>& list, Pattern pattern);

  mutable std::mutex mutex_;
  std::vector<Pattern> allowed_;
  std::vector<Pattern> forbidden_;
  AllowObserver observer_;
};

}  // namespace veluna::bridge
