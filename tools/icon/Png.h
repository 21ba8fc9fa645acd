#pragma once
// A size x size RGBA image (rows top to bottom, not premultiplied) as a PNG file's bytes:
// one IDAT, no filtering, deflated by zlib. For the icon tools.
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace veluna::tools {

namespace png_detail {

inline void put32(std::vector<unsigned char>& out, unsigned long v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>((v >> shift) & 0xff));
}

inline void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, data.size());
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
}

}  // namespace png_detail

// Empty when zlib fails.
inline std::vector<unsigned char> encodePng(const std::vector<std::uint8_t>& rgba, int size) {
  using namespace png_detail;
  // Each row after a filter byte of 0 (none).
  std::vector<unsigned char> raw;
  raw.reserve(rgba.size() + size);
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + y * size * 4, rgba.begin() + (y + 1) * size * 4);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
  packed.resize(packedSize);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> header;
  put32(header, size);
  put32(header, size);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, not interlaced
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

}  // namespace veluna::tools
