#include "app/AppContext.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace veluna::app {
namespace {

// A dark rounded tile with a cyan dial ring and centre dot, drawn once with 4x4
// supersampling so the edges stay smooth at 32 px.
std::array<std::uint8_t, 32 * 32 * 4> drawIcon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  constexpr double kTileRadius = 7.0;
  constexpr double kRing = 9.5, kRingHalfWidth = 1.6, kDot = 3.2;
  const double cx = 16.0, cy = 16.0;
  auto inTile = [&](double x, double y) {
    const double dx = std::max({1.0 + kTileRadius - x, x - (31.0 - kTileRadius), 0.0});
    const double dy = std::max({1.0 + kTileRadius - y, y - (31.0 - kTileRadius), 0.0});
    return x >= 1.0 && x <= 31.0 && y >= 1.0 && y <= 31.0 && dx * dx + dy * dy <= kTileRadius * kTileRadius;
  };
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double tile = 0, accent = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double fx = x + (sx + 0.5) / 4.0, fy = y + (sy + 0.5) / 4.0;
          if (!inTile(fx, fy)) continue;
          tile += 1;
          const double r = std::hypot(fx - cx, fy - cy);
          // The ring opens at the bottom, like a control knob's travel.
          const bool inGap = fy > cy && std::abs(fx - cx) < 3.0;
          if ((std::abs(r - kRing) <= kRingHalfWidth && !inGap) || r <= kDot) accent += 1;
        }
      }
      const double a = tile / 16.0;
      const double t = tile > 0 ? accent / tile : 0.0;
      std::uint8_t* p = &px[(y * 32 + x) * 4];
      const double bg[3] = {28, 32, 40}, fg[3] = {0, 190, 214};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(bg[c] + (fg[c] - bg[c]) * t));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * a));
    }
  }
  return px;
}

}  // namespace

const WindowIcon& windowIcon() {
  static const std::array<std::uint8_t, 32 * 32 * 4> pixels = drawIcon();
  static const WindowIcon icon{32, 32, std::span<const std::uint8_t>(pixels)};
  return icon;
}

std::optional<AppContext> AppContext::create() {
  AppContext ctx;
  auto version = SemVer::parse(ctx.versionText);
  if (!version) return std::nullopt;
  ctx.version = std::move(*version);
  ctx.icon = windowIcon();
  return ctx;
}

std::string localRootUrl(std::uint16_t port) { return "http://localhost:" + std::to_string(port) + "/"; }

}  // namespace veluna::app
