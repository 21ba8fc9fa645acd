/*
 * Decides by exact, case-sensitive text match whether the host offers a module and operation, and
 * words the two kinds of refusal. access checks the module first and the pair second, so a caller
 * can tell an unknown module from an unknown operation and pick the matching text. The tables are
 * compile-time constants, so calls share no mutable state and need no lock.
 */
#include "bridge/Permissions.h"

#include <array>
#include <utility>

namespace veluna::bridge {
namespace {

using namespace std::string_view_literals;

// Only what the host really offers is listed; the page uses a small part of it.
constexpr auto kPermitted = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"app"sv, "getAppVersion"sv},
    {"app"sv, "getAppName"sv},
    {"app"sv, "getFrameworkVersion"sv},
    {"path"sv, "resolvePath"sv},
    {"path"sv, "resolve"sv},
    {"path"sv, "normalize"sv},
    {"path"sv, "join"sv},
    {"path"sv, "dirname"sv},
    {"path"sv, "extname"sv},
    {"path"sv, "basename"sv},
    {"path"sv, "isAbsolute"sv},
    {"path"sv, "sep"sv},
    {"path"sv, "delimiter"sv},
    {"fs"sv, "readDir"sv},
    {"fs"sv, "readFile"sv},
    {"fs"sv, "readTextFile"sv},
    {"fs"sv, "exists"sv},
    {"window"sv, "setMinSize"sv},
    {"window"sv, "scaleFactor"sv},
    {"window"sv, "innerSize"sv},
    {"window"sv, "outerSize"sv},
    {"window"sv, "innerPosition"sv},
    {"window"sv, "outerPosition"sv},
    {"window"sv, "isMaximized"sv},
    {"window"sv, "isVisible"sv},
    {"window"sv, "isDecorated"sv},
    {"window"sv, "isFullscreen"sv},
    {"event"sv, "listen"sv},
    {"event"sv, "unlisten"sv},
    {"event"sv, "emit"sv},
});

// Repeats the module names of kPermitted by hand: a module added to that table alone would still
// come out as NotEnabled, because access looks here first.
constexpr auto kModules = std::to_array<std::string_view>({"app", "path", "fs", "window", "event"});

constexpr std::string_view kAllowlistDocs = "https://docs.ve-luna.invalid/host-services#allowlist";

}  // namespace

Access access(std::string_view module, std::string_view op) {
  bool offered = false;
  for (auto m : kModules) offered = offered || m == module;
  // For example, "fs" with an unlisted "writeFile" gets past this check and ends as Refused, while
  // a module not in kModules stops here whatever the operation.
  if (!offered) return Access::NotEnabled;
  for (const auto& [m, o] : kPermitted)
    if (m == module && o == op) return Access::Permitted;
  return Access::Refused;
}

std::string refusalText(std::string_view module, std::string_view op) {
  std::string text = "'";
  text.append(module).append(" > ").append(op).append("' not in the allowlist (");
  text.append(kAllowlistDocs).append(")");
  return text;
}

std::string notEnabledText(std::string_view module) {
  std::string text = "The `";
  text.append(module).append("` module is not enabled. You must enable one of its APIs in the allowlist.");
  return text;
}

}  // namespace veluna::bridge
