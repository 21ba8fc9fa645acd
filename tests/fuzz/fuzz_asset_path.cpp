// fuzz-links: vl_server vl_log
// Request bytes -> request framing -> asset name and content type. Every target must map
// to some file of a bundle that holds the shell, without crashing or reading out of bounds.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/AssetLookup.h"
#include "server/HttpRequestParser.h"

namespace {

std::vector<std::uint8_t> pack(const std::string& raw) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data());
  out.resize(size);
  return out;
}

const veluna::server::Bundle& bundle() {
  static const std::vector<std::uint8_t> shell = pack("<!DOCTYPE html><html><body id=q-app></body></html>");
  static const std::vector<std::uint8_t> script = pack("export const a = 1;\n");
  static const std::vector<std::uint8_t> font = pack(std::string("wOF2\0\1\0\0", 8));
  static const std::vector<std::uint8_t> route = pack("<p>route</p>");
  static const veluna::server::Bundle b({{"/index.html", shell},
                                         {"/assets/index-S3Dc7L5S.js", script},
                                         {"/assets/icons.woff2", font},
                                         {"/update.html", route}});
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a request target.
  bool noticed = false;
  auto asset = veluna::server::lookupAsset(bundle(), input, [&](const std::string&) { noticed = true; });
  if (!asset || asset->contentType.empty()) std::abort();
  const std::string name = veluna::server::assetName(veluna::server::requestPath(input));
  if (asset->name != name) std::abort();
  if (noticed == (bundle().find("/" + name) != nullptr)) std::abort();

  // The input as the bytes of a connection, split in two feeds.
  veluna::server::HttpRequestParser parser;
  parser.feed(input.substr(0, size / 2));
  int requests = 0;
  while (auto r = parser.next()) {
    if (r->bad) break;
    if (!veluna::server::lookupAsset(bundle(), r->target, nullptr)) std::abort();
    ++requests;
  }
  parser.feed(input.substr(size / 2));
  while (auto r = parser.next()) {
    if (r->bad) break;
    if (!veluna::server::lookupAsset(bundle(), r->target, nullptr)) std::abort();
    if (++requests > static_cast<int>(size)) std::abort();  // each request needs bytes
  }
  return 0;
}
