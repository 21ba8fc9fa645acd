#pragma once
// What every platform's HTTP client for the transfers shares: the failure texts of the
// time limits, the check of the page's header lines, and the charset conversion (one
// implementation per platform: host/platform/*/services/Charset.cpp). Any thread.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/Result.h"
#include "services/UploadService.h"

namespace veluna::services {

// "1 min", "30 s", "250 ms"
std::string durationText(std::chrono::milliseconds d);
// "the transfer made no progress for {stall}"
std::string stallText(const UploadLimits& limits);
// "no response from the server within {response} after the last byte was sent"
std::string noResponseText(const UploadLimits& limits);

// A name or value that would break the request (line breaks, separators in the name) is
// refused rather than sent: "invalid HTTP header name: {name}" / "invalid HTTP header value for {name}".
Status checkHeaders(const std::vector<std::pair<std::string, std::string>>& headers);

// Only http:// and https:// addresses are sent (any letter case in the scheme), before
// the HTTP client sees them: "unsupported address: {url}".
Status checkScheme(const std::string& url);

// The body in UTF-8 from the named charset; nullopt when the system does not know it.
// Bytes the charset cannot decode become U+FFFD.
std::optional<std::string> convertToUtf8(const std::string& body, const std::string& charset);

}  // namespace veluna::services
