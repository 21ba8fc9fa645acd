#pragma once
// The two environment variables read at start. Main thread, start-up only.
#include <optional>
#include <string>
#include <string_view>

#include "log/LogService.h"

namespace veluna::app {

struct LogLevelChoice {
  log::LevelFilter level;
  std::string line;  // the stdout line, without the line feed
};

// `raw` is the variable's value, nullopt when unset. Invalid UTF-8 counts as unset.
LogLevelChoice parseLogLevel(std::optional<std::string_view> raw);
// Reads ZPR_LOG_LEVEL, prints the line on stdout and returns the level.
log::LevelFilter logLevelFromEnvironment();

// Present (as valid UTF-8, empty included) selects the pre-release channel.
bool updateChannelSelected(std::optional<std::string_view> raw);
// Reads ZPR_UPDATE_CHANNEL; when selected prints "Setting update channel to pre-release".
bool updateChannelFromEnvironment();

bool isValidUtf8(std::string_view text);
// getenv as an optional.
std::optional<std::string> environmentValue(const char* name);

}  // namespace veluna::app
