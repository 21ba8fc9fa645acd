#pragma once
// Semantic Versioning 2.0.0 parsing and order. Any thread.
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

  // Strict Semantic Versioning 2.0.0 text; none when it is not one.
  static std::optional<SemVer> parse(std::string_view text);
  std::string toString() const;
  // <0, 0, >0 by precedence (build metadata ignored).
  int compare(const SemVer& other) const;
  // <0, 0, >0 in the order of releases, for the update check. Every release of this
  // application carries build metadata ("2026.24.0+27278842238"), which precedence
  // ignores; to give each release a definite place, versions of equal precedence are
  // then ordered by their build identifiers, compared like pre-release identifiers
  // (numeric ones as numbers, numeric below alphanumeric, a shorter list below a longer
  // one it begins), and a version without build metadata comes before one with it. Zero
  // only for versions equal in every part, build metadata included.
  int compareRelease(const SemVer& other) const;
};

}  // namespace veluna::app
