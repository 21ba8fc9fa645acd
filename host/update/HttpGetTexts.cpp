// The texts of httpGet's own failures, the same for every platform's client.
#include <algorithm>
#include <cctype>

#include "update/HttpGet.h"

namespace veluna::update {
namespace {

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024, kGiB = 1024 * kMiB;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string httpNotHttpsText(const std::string& url) { return "Refused an address that is not HTTPS: " + url; }

std::string httpRedirectNotHttpsText(const std::string& url) {
  return "Refused a redirect to an address that is not HTTPS: " + url;
}

std::string httpTooManyRedirectsText(int maxRedirects) {
  return "Refused more than " + std::to_string(maxRedirects) + " redirects";
}

std::string httpTooLargeText(std::uint64_t maxBodyBytes) {
  return "The answer is larger than its limit of " + sizeText(maxBodyBytes);
}

std::string httpTimedOutText(std::chrono::seconds totalTimeout) {
  return "The request took longer than its limit of " + std::to_string(totalTimeout.count()) + " s";
}

std::string httpStoppedText() { return "The download was cancelled"; }

bool isHttpsUrl(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace veluna::update
