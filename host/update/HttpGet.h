#pragma once
// One HTTP(S) GET with libcurl, certificate verification on. Any thread; each call
// has its own handle.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/Result.h"

namespace veluna::update {

struct HttpGetOptions {
  std::string accept;
  std::optional<std::string> caFile;
  std::chrono::seconds connectTimeout{30};
  std::optional<std::chrono::seconds> totalTimeout;  // none: no limit on the whole request
  std::optional<std::chrono::seconds> stallTimeout;  // fail when no data came for this long
  // Called for every chunk of a success answer's body, with the announced length.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> contentLength)> onChunk;
};

struct HttpAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Fails with the HTTP client's error text when no answer arrived.
Result<HttpAnswer> httpGet(const std::string& url, const HttpGetOptions& options);

// curl_global_init once per process, before the first handle.
void ensureCurlReady();

}  // namespace veluna::update
