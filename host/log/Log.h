#pragma once
// The process-wide log front end. Any thread may call these functions.
// Until a sink is installed (the log service does that at start), records go to
// standard error so that nothing logged before set-up is lost silently.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veluna::log {

// Numbered as they cross the bridge: rising with severity.
enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// Receives every record, unfiltered; the installed sink filters and formats.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// The bridge's integer form (Trace 1 .. Error 5); nullopt outside that range.
inline std::optional<Level> levelFromInt(long long n) {
  if (n < 1 || n > 5) return std::nullopt;
  return static_cast<Level>(n);
}

// `lowest`: the least severe level the sink keeps, so that callers can skip making
// records it would drop (enabled()).
void installSink(Sink sink, Level lowest = Level::Trace);
void write(Level level, std::string_view target, std::string_view message);
// Whether a record of `level` would be kept: a record made by the thousand (one per
// device of a burst) is made only then. True while no sink is installed.
bool enabled(Level level);

// The host's own records carry the target "app".
inline void trace(std::string_view m) { write(Level::Trace, "app", m); }
inline void debug(std::string_view m) { write(Level::Debug, "app", m); }
inline void info(std::string_view m) { write(Level::Info, "app", m); }
inline void warn(std::string_view m) { write(Level::Warn, "app", m); }
inline void error(std::string_view m) { write(Level::Error, "app", m); }

}  // namespace veluna::log
