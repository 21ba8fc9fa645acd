// ve-luna-ico-gen OUT.ico: the application's icon (the one the window shows, drawn by
// app::windowIcon) as a Windows icon file, for the Windows build's resources.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/AppContext.h"

namespace {

void put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.ico\n", argv[0]);
    return 2;
  }
  const veluna::app::WindowIcon& icon = veluna::app::windowIcon();
  const int w = icon.width, h = icon.height;
  const std::uint32_t maskRow = static_cast<std::uint32_t>(((w + 31) / 32) * 4);
  const std::uint32_t imageSize = 40 + static_cast<std::uint32_t>(w * h * 4) + maskRow * static_cast<std::uint32_t>(h);
  std::vector<std::uint8_t> out;
  put(out, 0, 2), put(out, 1, 2), put(out, 1, 2);  // icon directory: one image
  put(out, static_cast<std::uint32_t>(w), 1), put(out, static_cast<std::uint32_t>(h), 1), put(out, 0, 1), put(out, 0, 1);
  put(out, 1, 2), put(out, 32, 2), put(out, imageSize, 4), put(out, 6 + 16, 4);
  // The image: a 32-bit bitmap with the height of colour plus mask, rows bottom-up, BGRA.
  put(out, 40, 4), put(out, static_cast<std::uint32_t>(w), 4), put(out, static_cast<std::uint32_t>(h * 2), 4);
  put(out, 1, 2), put(out, 32, 2), put(out, 0, 4), put(out, static_cast<std::uint32_t>(w * h * 4) + maskRow * h, 4);
  put(out, 0, 4), put(out, 0, 4), put(out, 0, 4), put(out, 0, 4);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * w + x) * 4)];
      out.push_back(p[2]), out.push_back(p[1]), out.push_back(p[0]), out.push_back(p[3]);
    }
  }
  out.insert(out.end(), maskRow * static_cast<std::uint32_t>(h), 0);  // the alpha channel decides
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
