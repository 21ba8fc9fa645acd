#pragma once
// The base folder codes of file and path operations (Resource 17, AppData 22, ...),
// mapped to folders of this platform. Any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "log/Result.h"

namespace veluna::bridge {

struct BridgeConfig;

enum class BaseFolder {
  Audio = 1, Cache, Config, Data, LocalData, Desktop, Document, Download, Executable, Font, Home, Picture,
  Public, Runtime, Template, Video, Resource, App, Log, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog,
};

// Reads an environment variable; nullopt when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnv(const char* name);

// The folder for `code`, or the text the page receives when there is none.
Result<std::filesystem::path> baseDirectory(int code, const BridgeConfig& config,
                                            const EnvLookup& env = processEnv);

namespace os {
// The folders the application's configuration does not give (Resource, App, AppConfig,
// AppData, Log and AppLog it does): the user's and the system's own, as this platform
// names them. nullopt where the platform has no such folder. One implementation per
// platform (host/platform/*/bridge/UserFolders.cpp).
std::optional<std::filesystem::path> userFolder(BaseFolder folder, const BridgeConfig& config, const EnvLookup& env);
}  // namespace os

}  // namespace veluna::bridge
