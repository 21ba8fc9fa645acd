#pragma once
// The built-in services that run on worker threads: app, path and fs. The window and
// event services need the bridge's own state and live in Bridge.cpp.
#include <string>
#include <string_view>

#include "bridge/Command.h"

namespace veluna::bridge {

struct BridgeConfig;
class FileScope;

// One answer in its wire form: the value (or the error text) already serialised, so a
// large file's bytes are copied as few times as possible.
struct Outcome {
  bool ok = true;
  // The value as JSON text; for a bytes answer, `headroom` spaces and then the bytes in
  // Base64 (no quotes).
  std::string json;
  bool bytes = false;
  std::size_t headroom = 0;
  static Outcome value(const Json& v);
  static Outcome error(std::string_view text);
};

// File bytes reach the page as a message of their own, "b{id}:" followed by the Base64
// text (after some spaces), which the page decodes without parsing it as JSON first. The
// Base64 is written behind room for that start, so megabytes are not copied once more
// to put a few bytes in front of them.
inline constexpr std::size_t kAnswerHeadroom = 32;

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

// Lexical path helpers with "/" as the separator (no disk access).
std::string normalizePath(std::string_view path);
std::string joinPaths(const std::vector<std::string>& segments);
std::string dirnamePath(std::string_view path);
std::string basenamePath(std::string_view path, std::string_view ext = {});
std::string extnamePath(std::string_view path);

}  // namespace veluna::bridge
