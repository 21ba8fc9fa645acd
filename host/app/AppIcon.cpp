#include "app/AppIcon.h"

#include <algorithm>
#include <cmath>

namespace veluna::app {

// A dark rounded tile with a cyan dial ring and centre dot, on a 32-unit grid scaled to
// the size, drawn with 4x4 supersampling so the edges stay smooth.
std::vector<std::uint8_t> drawIcon(int size) {
  if (size < 1) return {};
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  const double unit = size / 32.0;
  const double tileRadius = 7.0 * unit, lo = 1.0 * unit, hi = 31.0 * unit;
  const double ring = 9.5 * unit, ringHalfWidth = 1.6 * unit, dot = 3.2 * unit, gap = 3.0 * unit;
  const double cx = 16.0 * unit, cy = 16.0 * unit;
  auto inTile = [&](double x, double y) {
    const double dx = std::max({lo + tileRadius - x, x - (hi - tileRadius), 0.0});
    const double dy = std::max({lo + tileRadius - y, y - (hi - tileRadius), 0.0});
    return x >= lo && x <= hi && y >= lo && y <= hi && dx * dx + dy * dy <= tileRadius * tileRadius;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double tile = 0, accent = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double fx = x + (sx + 0.5) / 4.0, fy = y + (sy + 0.5) / 4.0;
          if (!inTile(fx, fy)) continue;
          tile += 1;
          const double r = std::hypot(fx - cx, fy - cy);
          // The ring opens at the bottom, like a control knob's travel.
          const bool inGap = fy > cy && std::abs(fx - cx) < gap;
          if ((std::abs(r - ring) <= ringHalfWidth && !inGap) || r <= dot) accent += 1;
        }
      }
      const double a = tile / 16.0;
      const double t = tile > 0 ? accent / tile : 0.0;
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      const double bg[3] = {28, 32, 40}, fg[3] = {0, 190, 214};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(bg[c] + (fg[c] - bg[c]) * t));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * a));
    }
  }
  return px;
}

}  // namespace veluna::app
