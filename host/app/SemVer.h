#pragma once
// Semantic Versioning 2.0.0 parsing and precedence. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veluna::app {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::vector<std::string> build;       // build metadata, ignored by precedence

  static std::optional<SemVer> parse(std::string_view text);
  std::string toString() const;
  // <0, 0, >0 by precedence (build metadata ignored).
  int compare(const SemVer& other) const;
};

}  // namespace veluna::app
