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

// Reads an environment variable; nullopt when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnv(const char* name);

// The folder for `code`, or the text the page receives when there is none.
Result<std::filesystem::path> baseDirectory(int code, const BridgeConfig& config,
                                            const EnvLookup& env = processEnv);

}  // namespace veluna::bridge
