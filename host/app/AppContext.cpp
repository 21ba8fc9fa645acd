#include "app/AppContext.h"

#include <vector>

#include "app/AppIcon.h"

namespace veluna::app {

const WindowIcon& windowIcon() {
  static const std::vector<std::uint8_t> pixels = drawIcon(32);
  static const WindowIcon icon{32, 32, std::span<const std::uint8_t>(pixels)};
  return icon;
}

std::optional<AppContext> AppContext::create() {
  AppContext ctx;
  auto version = SemVer::parse(ctx.versionText);
  if (!version) return std::nullopt;
  ctx.version = std::move(*version);
  ctx.mainWindow.title = ctx.productName;
  ctx.icon = windowIcon();
  return ctx;
}

std::string localRootUrl(std::uint16_t port) { return "http://localhost:" + std::to_string(port) + "/"; }

}  // namespace veluna::app
