#pragma once
// The built-in services that run on worker threads: app, path and fs. The window and
// event services need the bridge's own state and live in Bridge.cpp.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Bridge.h"
#include "bridge/Command.h"

namespace veluna::bridge {

struct BridgeConfig;
class FileScope;

// One answer in its wire form: the value (or the error text) already serialised, or, for
// a file read, the bytes themselves, which the bridge hands over as they are or encodes.
struct Outcome {
  bool ok = true;
  std::string json;  // the value as JSON text (unless `bytes`)
  std::optional<HeldBytes> bytes{};
  static Outcome value(const Json& v);
  static Outcome error(std::string_view text);
};

// Serialises without throwing on text that is not valid UTF-8 (file names, payloads).
std::string dumpJson(const Json& v);

struct BuiltinEnv {
  const BridgeConfig& config;
  const FileScope& scope;
};

// `op` has passed the permission check already. Any thread.
Outcome runAppOp(std::string_view op, const Json& args, const BuiltinEnv& env);
Outcome runPathOp(std::string_view op, const Json& args, const BuiltinEnv& env);
Outcome runFsOp(std::string_view op, const Json& args, const BuiltinEnv& env);

// Lexical path helpers on this platform's path rules (bridge/PathRules.h); no disk access.
std::string normalizePath(std::string_view path);
std::string joinPaths(const std::vector<std::string>& segments);
// `path` taken from `base` as the OS would: itself when absolute, else joined onto it.
std::string resolveOnto(const std::string& base, std::string_view path);
std::string dirnamePath(std::string_view path);
std::string basenamePath(std::string_view path, std::string_view ext = {});
std::string extnamePath(std::string_view path);

}  // namespace veluna::bridge
