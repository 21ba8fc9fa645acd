#pragma once
// Per-user folders and the resource folder. Any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "log/Result.h"

namespace veluna::app {

// Linux: $XDG_CONFIG_HOME (absolute), else $HOME/.config; nullopt when neither is usable.
std::optional<std::filesystem::path> userConfigBase(std::optional<std::string> xdgConfigHome,
                                                    std::optional<std::string> home);
// The platform's per-user base: the rule above on the environment on Linux, the
// roaming application-data folder (FOLDERID_RoamingAppData) on Windows.
std::optional<std::filesystem::path> userConfigBase();

// The configuration and data folders are the same: the base joined with the identifier.
std::optional<std::filesystem::path> appConfigDir(const std::string& identifier);
std::optional<std::filesystem::path> appDataDir(const std::string& identifier);
// appConfigDir/logs
std::optional<std::filesystem::path> appLogDir(const std::string& identifier);

// The folder holding the executable; firmware lies in resources/firmware.
Result<std::filesystem::path> resourceDir();

}  // namespace veluna::app
