#pragma once
// The release server's answer. Any thread.
#include <optional>
#include <string>
#include <string_view>

#include "log/Result.h"
#include "app/SemVer.h"

namespace veluna::update {

inline constexpr const char* kInvalidReleaseJson = "Could not fetch a valid release JSON from the remote";
inline constexpr const char* kUrlMissing = "the `url` field was not set on the updater response";
inline constexpr const char* kSignatureMissing = "the `signature` field was not set on the updater response";

struct ReleaseRecord {
  std::string versionText;
  app::SemVer version;
  std::string notes;                  // empty when absent
  std::optional<std::string> pubDate; // RFC 3339 text as sent
  std::string url;
  std::string signature;              // Base64 of the .minisig file
  bool withElevatedTask = false;
};

// platformKey: "{target}-{arch}", the key looked up in `platforms`.
Result<ReleaseRecord> parseReleaseRecord(std::string_view body, std::string_view platformKey);

}  // namespace veluna::update
