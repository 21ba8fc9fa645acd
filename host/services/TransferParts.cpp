#include "services/TransferParts.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace veluna::services {
namespace {

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 60000 == 0) return std::to_string(d.count() / 60000) + " min";
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string stallText(const UploadLimits& limits) {
  return "the transfer made no progress for " + durationText(limits.stall);
}

std::string noResponseText(const UploadLimits& limits) {
  return "no response from the server within " + durationText(limits.response) + " after the last byte was sent";
}

Status checkHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return isTokenChar(c); }))
      return Error{"invalid HTTP header name: " + name};
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Error{"invalid HTTP header value for " + name};
  }
  return okStatus();
}

Status checkScheme(const std::string& url) {
  const auto colon = url.find("://");
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "http" || scheme == "https") return okStatus();
  return Error{"unsupported address: " + url};
}

}  // namespace veluna::services
