#pragma once
// A small bundle for server tests: files given as plain bytes, stored Brotli-compressed
// like the embedded one.
#include <brotli/encode.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/Bundle.h"

namespace veluna::server::testing {

inline std::vector<std::uint8_t> brotli(const std::string& raw, int quality = 5) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data());
  out.resize(size);
  return out;
}

class TestBundle {
 public:
  TestBundle& add(const std::string& path, const std::string& raw, int quality = 5) {
    paths_.push_back(path);
    data_.push_back(brotli(raw, quality));
    return *this;
  }
  TestBundle& addRaw(const std::string& path, std::vector<std::uint8_t> stored) {
    paths_.push_back(path);
    data_.push_back(std::move(stored));
    return *this;
  }
  Bundle bundle() const {
    std::vector<BundleEntry> entries;
    for (std::size_t i = 0; i < paths_.size(); ++i) entries.push_back({paths_[i], data_[i]});
    return Bundle(std::move(entries));
  }

 private:
  std::deque<std::string> paths_;  // stable addresses for the string_views
  std::deque<std::vector<std::uint8_t>> data_;
};

inline const std::string kShell =
    "<!DOCTYPE html>\n<html>\n  <head>\n    <title>Stormhold Desktop App</title>\n  </head>\n"
    "  <body>\n    <div id=\"q-app\"></div>\n  </body>\n</html>\n";
inline const std::string kScript = "import{a as b}from\"./chunk-1.js\";console.log(b);\n";
inline const std::string kStyle = "body{margin:0}\n";

// The shape of the real bundle, in miniature.
inline TestBundle pageBundle() {
  TestBundle b;
  b.add("/index.html", kShell)
      .add("/assets/index-S3Dc7L5S.js", kScript)
      .add("/assets/index-tEPiXJg_.css", kStyle)
      .add("/assets/lato-latin-400-normal.woff", std::string("wOFF\x00\x01\x00\x00", 8) + std::string(64, 'f'))
      .add("/assets/material-icons.woff2", std::string("wOF2\x00\x01\x00\x00", 8) + std::string(64, 'g'))
      .add("/assets/logo.svg", "<html><svg xmlns=\"http://www.w3.org/2000/svg\"/></html>")
      .add("/assets/pixel.png", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16))
      .add("/favicon.ico", std::string("\x00\x00\x01\x00\x01\x00\x10\x10", 8))
      .add("/about.html", "<p>about</p>")
      .add("/notes.txt", "just some notes\n")
      .add("/data.json", "{\"a\":1}")
      .add("/archive.zip", std::string("PK\x03\x04rest", 8));
  return b;
}

}  // namespace veluna::server::testing
