// ve-luna-ico-gen OUT.ico: the application's icon (the drawing the window's comes from,
// app::drawIcon) as a Windows icon file for the Windows build's resources, at the sizes
// Windows picks from: 16 px (title bar, small views), 32 px, 48 px (Explorer) and 256 px
// (large views). The small ones are 32-bit bitmaps, the largest is PNG, as Windows expects.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Png.h"
#include "app/AppIcon.h"

namespace {

void put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 32-bit bitmap with the height of colour plus mask, rows bottom-up, BGRA.
std::vector<std::uint8_t> bitmapImage(int size) {
  const std::vector<std::uint8_t> rgba = veluna::app::drawIcon(size);
  const auto n = static_cast<std::uint32_t>(size);
  const std::uint32_t maskRow = ((n + 31) / 32) * 4;
  std::vector<std::uint8_t> out;
  put(out, 40, 4), put(out, n, 4), put(out, n * 2, 4);
  put(out, 1, 2), put(out, 32, 2), put(out, 0, 4), put(out, n * n * 4 + maskRow * n, 4);
  put(out, 0, 4), put(out, 0, 4), put(out, 0, 4), put(out, 0, 4);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
      out.push_back(p[2]), out.push_back(p[1]), out.push_back(p[0]), out.push_back(p[3]);
    }
  }
  out.insert(out.end(), maskRow * n, 0);  // the alpha channel decides
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.ico\n", argv[0]);
    return 2;
  }
  const int sizes[] = {16, 32, 48, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (int size : sizes) {
    images.push_back(size >= 256 ? veluna::tools::encodePng(veluna::app::drawIcon(size), size) : bitmapImage(size));
    if (images.back().empty()) return 1;
  }
  std::vector<std::uint8_t> out;
  put(out, 0, 2), put(out, 1, 2), put(out, static_cast<std::uint32_t>(images.size()), 2);  // icon directory
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t side = sizes[i] >= 256 ? 0 : static_cast<std::uint32_t>(sizes[i]);  // 0 stands for 256
    put(out, side, 1), put(out, side, 1), put(out, 0, 1), put(out, 0, 1);
    put(out, 1, 2), put(out, 32, 2), put(out, static_cast<std::uint32_t>(images[i].size()), 4), put(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
