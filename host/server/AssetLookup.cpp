#include "server/AssetLookup.h"

#include <brotli/decode.h>

#include <cstring>

namespace veluna::server {
namespace {

bool startsWith(std::string_view bytes, std::string_view sig, std::size_t at = 0) {
  return bytes.size() >= at + sig.size() && bytes.compare(at, sig.size(), sig) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Does the text, after leading white space, begin with `tag` (case-insensitive) followed
// by a space or ">"? This is how HTML documents are recognised.
bool beginsWithTag(std::string_view bytes, std::string_view tag) {
  std::size_t i = 0;
  if (startsWith(bytes, "\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                              bytes[i] == '\f'))
    ++i;
  if (bytes.size() < i + tag.size() + 1) return false;
  for (std::size_t k = 0; k < tag.size(); ++k)
    if (lower(bytes[i + k]) != tag[k]) return false;
  const char after = bytes[i + tag.size()];
  return after == ' ' || after == '>' || after == '\t' || after == '\n' || after == '\r';
}

// The type a file's leading bytes announce, or nothing when they announce none.
std::optional<std::string_view> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  // Images
  if (startsWith(b, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (startsWith(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return "image/gif";
  if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8)) return "image/webp";
  if (startsWith(b, "BM") && b.size() >= 14) return "image/bmp";
  if (startsWith(b, "\x00\x00\x01\x00"sv) && b.size() >= 6) return "image/x-icon";
  // Fonts
  if (startsWith(b, "wOFF") || startsWith(b, "wOF2")) return "application/font-woff";
  if (startsWith(b, "\x00\x01\x00\x00\x00"sv)) return "application/font-sfnt";
  if (startsWith(b, "OTTO")) return "application/font-sfnt";
  // Archives and documents
  if (startsWith(b, "PK\x03\x04"sv)) return "application/zip";
  if (startsWith(b, "\x1F\x8B"sv)) return "application/gzip";
  if (startsWith(b, "7z\xBC\xAF\x27\x1C"sv)) return "application/x-7z-compressed";
  if (startsWith(b, "\xFD" "7zXZ\x00"sv)) return "application/x-xz";
  if (startsWith(b, "BZh")) return "application/x-bzip2";
  if (startsWith(b, "ustar", 257)) return "application/x-tar";
  if (startsWith(b, "%PDF-")) return "application/pdf";
  if (startsWith(b, "\x00" "asm"sv)) return "application/wasm";
  // Audio and video
  // Bare MPEG frame sync is left out: a UTF-16 byte-order mark looks just like it.
  if (startsWith(b, "ID3")) return "audio/mpeg";
  if (startsWith(b, "fLaC")) return "audio/x-flac";
  if (startsWith(b, "OggS")) return "audio/ogg";
  if (startsWith(b, "RIFF") && startsWith(b, "WAVE", 8)) return "audio/x-wav";
  if (startsWith(b, "RIFF") && startsWith(b, "AVI ", 8)) return "video/x-msvideo";
  if (startsWith(b, "ftyp", 4)) return "video/mp4";
  if (startsWith(b, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  // Markup
  if (beginsWithTag(b, "<!doctype html") || beginsWithTag(b, "<html") || beginsWithTag(b, "<head") ||
      beginsWithTag(b, "<body"))
    return "text/html";
  return std::nullopt;
}

std::string_view byExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},         {"less", "text/css"},
      {"sass", "text/css"},        {"styl", "text/css"},
      {"csv", "text/csv"},         {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},        {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},  {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Row& r : kTable)
    if (r.ext == ext) return r.type;
  return "text/html";
}

}  // namespace

std::string_view requestPath(std::string_view target) {
  const auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  // A fragment never reaches a server, but a hand-made request may carry one.
  path = path.substr(0, path.find('#'));
  if (path.empty()) return "/";
  return path;
}

std::string assetName(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "index.html";
  return std::string(path.substr(1));
}

std::string contentTypeFor(std::string_view name, std::string_view bytes) {
  if (!endsWith(name, ".svg")) {
    // Plain text is never what a signature decides; the name does then.
    if (auto type = sniff(bytes); type && *type != "text/plain") return std::string(*type);
  }
  return std::string(byExtension(name));
}

std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t availIn = compressed.size();
  const std::uint8_t* nextIn = compressed.data();
  std::uint8_t buffer[16384];
  BrotliDecoderResult r;
  do {
    std::size_t availOut = sizeof buffer;
    std::uint8_t* nextOut = buffer;
    r = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - availOut);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<Asset> lookupAsset(const Bundle& bundle, std::string_view target,
                                 const std::function<void(const std::string&)>& fallbackNotice) {
  Asset asset;
  asset.name = assetName(requestPath(target));
  const BundleEntry* entry = bundle.find("/" + asset.name);
  if (!entry) {
    if (fallbackNotice)
      fallbackNotice("Asset `" + asset.name + "` not found; fallback to " + asset.name + ".html");
    entry = bundle.find("/" + asset.name + ".html");
  }
  if (!entry) entry = bundle.find("/index.html");
  if (!entry) return std::nullopt;
  auto body = brotliDecompress(entry->brotli);
  if (!body) return std::nullopt;
  asset.body = std::move(*body);
  asset.contentType = contentTypeFor(asset.name, asset.body);
  return asset;
}

}  // namespace veluna::server
