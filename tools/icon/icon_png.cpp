// Writes the application's icon as a PNG file of the given size, for the desktop theme
// of the Linux package:  ve-luna-icon SIZE FILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Png.h"
#include "app/AppIcon.h"

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "usage: %s SIZE FILE  (SIZE 1 to 1024)\n", argv[0]);
    return 2;
  }
  const std::vector<unsigned char> png = veluna::tools::encodePng(veluna::app::drawIcon(size), size);
  if (png.empty()) return 1;

  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::perror(argv[2]);
    return 1;
  }
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
