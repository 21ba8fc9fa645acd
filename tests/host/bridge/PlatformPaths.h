#pragma once
// What the tests written once for every platform expect of this platform's paths; one
// file per platform (posix/, win/).
#include <filesystem>
#include <string>
#include <vector>

namespace veluna::testing {

struct PathTextCase {
  std::string in, normal, dir, base, ext;
  bool absolute;
};
std::vector<PathTextCase> pathTextCases();

struct JoinCase {
  std::vector<std::string> segments;
  std::string joined;
};
std::vector<JoinCase> joinCases();
std::vector<JoinCase> resolveCases();  // `joined`: what resolve makes of the segments

// The names in `dir` in the order the OS lists them, read without std::filesystem.
std::vector<std::string> osListingOrder(const std::filesystem::path& dir);

// UTF-8 texts and paths, through the standard library's own conversion.
inline std::string u8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
inline std::filesystem::path fromU8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace veluna::testing
