#pragma once
// One bounded HTTP GET for the self-update: the release check and the package download.
// Platform-neutral: each platform's HTTP client implements httpGet (libcurl on Linux).
// Any thread; each call is independent of the others.
//
//   HttpGetOptions o;
//   o.accept = "application/json";
//   o.maxBodyBytes = 1 << 20;
//   o.totalTimeout = std::chrono::seconds(60);
//   Result<HttpAnswer> a = httpGet("https://releases.example/api/...", o);
//
// Redirects are followed by the implementation, up to maxRedirects, each one checked
// against httpsOnly before it is requested.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/Result.h"

namespace veluna::update {

struct HttpGetOptions {
  std::string accept;  // the Accept header
  // Extra certificate authorities (a PEM file); none: the system's store. Certificates
  // and host names are always verified.
  std::optional<std::string> caFile;
  // The address and every redirect target must be https; anything else fails the
  // request before it is sent (httpNotHttpsText / httpRedirectNotHttpsText).
  bool httpsOnly = true;
  int maxRedirects = 5;  // more fails with httpTooManyRedirectsText
  // Most body bytes accepted, counted over what arrives (an announced larger length
  // fails at once); more fails with httpTooLargeText. None: no limit.
  std::optional<std::uint64_t> maxBodyBytes;
  std::chrono::seconds connectTimeout{30};
  // Whole request, redirects included; exceeding it fails with httpTimedOutText.
  std::optional<std::chrono::seconds> totalTimeout;
  // Fails when no body data came for this long (the client's own text).
  std::optional<std::chrono::seconds> stallTimeout;
  // Where a success answer's body goes: a file created here (it must not exist yet),
  // removed again when the request fails; none: HttpAnswer::body. Bodies of other
  // answers are read and dropped.
  std::optional<std::filesystem::path> toFile;
  // Called for every chunk of a success answer's body, with the announced length.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> contentLength)> onChunk;
  // Asked at every chunk and while waiting for one; true ends the request with
  // httpStoppedText() (the user cancelled). Any thread may make it true.
  std::function<bool()> stopped;
};

struct HttpAnswer {
  long status = 0;                  // of the last answer, after redirects
  std::vector<std::uint8_t> body;   // success body when not written to a file
  std::uint64_t bodyBytes = 0;      // success body's length, wherever it went
};

// Fails with one of the texts below, or with the HTTP client's error text when no
// answer arrived. On failure nothing is left at options.toFile.
Result<HttpAnswer> httpGet(const std::string& url, const HttpGetOptions& options);

// The failure texts every implementation gives for the bounds above.
std::string httpNotHttpsText(const std::string& url);
std::string httpRedirectNotHttpsText(const std::string& url);
std::string httpTooManyRedirectsText(int maxRedirects);
std::string httpTooLargeText(std::uint64_t maxBodyBytes);
std::string httpTimedOutText(std::chrono::seconds totalTimeout);
std::string httpStoppedText();

// Whether a URL's scheme is https (case-insensitive).
bool isHttpsUrl(const std::string& url);

// Process-wide set-up of the HTTP client, once, before the first request from any
// thread (a no-op where the client needs none).
void ensureHttpReady();

}  // namespace veluna::update
