#include "platform/win/RuntimeVersion.h"

#include <charconv>

namespace veluna::platform::win {

std::optional<RuntimeVersion> parseRuntimeVersion(std::string_view text) {
  if (const auto space = text.find(' '); space != std::string_view::npos) text = text.substr(0, space);
  RuntimeVersion version{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // Digits only: from_chars alone would take a sign or leave a part empty.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    const auto [next, ec] = std::from_chars(p, end, version[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return version;
}

bool olderThanMinimum(const RuntimeVersion& version) {
  static const RuntimeVersion minimum = *parseRuntimeVersion(kMinimumRuntimeVersion);
  return version < minimum;
}

bool isPreviewChannel(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view channel = text.substr(space + 1);
  return channel == "beta" || channel == "dev" || channel == "canary";
}

}  // namespace veluna::platform::win
