#pragma once
// Request target -> asset -> response body and content type. Pure functions, any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/Bundle.h"

namespace veluna::server {

// The path of a request target without its query ("?" on); an empty path is "/".
std::string_view requestPath(std::string_view target);
// "/" -> "index.html", "/a/b/" -> "a/b", "/x" -> "x".
std::string assetName(std::string_view path);
// Content type from the bytes' signature and the requested name.
std::string contentTypeFor(std::string_view name, std::string_view bytes);
// Decompresses a Brotli stream; nullopt when it is corrupt.
std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> compressed);

struct Asset {
  std::string name;         // the requested name (content type is based on it)
  std::string body;         // decompressed bytes of the file served
  std::string contentType;
};

// The whole lookup with its fallbacks; `fallbackNotice` receives the message
// "Asset `{name}` not found; fallback to {name}.html" (stderr in the server).
// nullopt only when not even "/index.html" is in the bundle (or it is corrupt).
std::optional<Asset> lookupAsset(const Bundle& bundle, std::string_view target,
                                 const std::function<void(const std::string&)>& fallbackNotice);

}  // namespace veluna::server
