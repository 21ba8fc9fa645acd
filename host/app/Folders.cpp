#include "app/Folders.h"

namespace veluna::app {

std::optional<std::filesystem::path> appConfigDir(const std::string& identifier) {
  auto base = userConfigBase();
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> appDataDir(const std::string& identifier) { return appConfigDir(identifier); }

std::optional<std::filesystem::path> appLogDir(const std::string& identifier) {
  auto dir = appConfigDir(identifier);
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

}  // namespace veluna::app
