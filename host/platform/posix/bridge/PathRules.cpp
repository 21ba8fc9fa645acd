// Linux: "/" alone separates, a path is absolute when it starts with one, names are
// bytes compared as they are.
#include "bridge/PathRules.h"

#include <system_error>

namespace veluna::bridge {
namespace fs = std::filesystem;

fs::path pathFromUtf8(std::string_view text) { return fs::path(std::string(text)); }

std::string pathToUtf8(const fs::path& path) { return path.string(); }

namespace os {

char separator() { return '/'; }
char delimiter() { return ':'; }
bool isSeparator(char c) { return c == '/'; }

Root splitRoot(std::string_view path) {
  Root r;
  if (!path.empty() && path.front() == '/') {
    r.length = 1;
    r.folder = true;
    r.absolute = true;
  }
  return r;
}

fs::path canonical(const fs::path& path) {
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

std::string scopeKey(std::string_view canonicalText) { return std::string(canonicalText); }

}  // namespace os
}  // namespace veluna::bridge
