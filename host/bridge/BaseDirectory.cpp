#include "bridge/BaseDirectory.h"

#include <cstdlib>

#include "bridge/Bridge.h"

namespace veluna::bridge {
namespace fs = std::filesystem;

std::optional<std::string> processEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<fs::path> baseDirectory(int code, const BridgeConfig& config, const EnvLookup& env) {
  if (code < static_cast<int>(BaseFolder::Audio) || code > static_cast<int>(BaseFolder::AppLog))
    return Error{"unknown base folder code " + std::to_string(code)};
  std::optional<fs::path> dir;
  switch (const auto folder = static_cast<BaseFolder>(code)) {
    case BaseFolder::Resource: dir = config.resourceDir; break;
    case BaseFolder::App:
    case BaseFolder::AppConfig: dir = config.configDir; break;
    case BaseFolder::AppData: dir = config.dataDir; break;
    case BaseFolder::Log:
    case BaseFolder::AppLog: dir = config.logDir; break;
    default: dir = os::userFolder(folder, config, env); break;
  }
  if (!dir || dir->empty()) return Error{"the base folder " + std::to_string(code) + " is not known on this system"};
  return *dir;
}

}  // namespace veluna::bridge
