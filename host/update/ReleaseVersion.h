#pragma once
// Version order for the release check. Any thread.
//
// Semantic Versioning precedence decides first. Every release of this application
// carries build metadata ("2026.24.0+27278842238"), which precedence ignores; to give
// each release a definite place, versions of equal precedence are then ordered by their
// build identifiers, compared like pre-release identifiers (numeric ones as numbers,
// numeric below alphanumeric, a shorter list below a longer one it begins), and a
// version without build metadata comes before one with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veluna::update {

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
  std::vector<std::string> build;

  // Strict Semantic Versioning 2.0.0 text; none when it is not one.
  static std::optional<ReleaseVersion> parse(std::string_view text);
};

// <0, 0, >0. Zero only for versions equal in every part, build metadata included.
int compareReleaseVersions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace veluna::update
