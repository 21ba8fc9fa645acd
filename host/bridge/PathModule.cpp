#include <filesystem>
#include <vector>

#include "bridge/BaseDirectory.h"
#include "bridge/Bridge.h"
#include "bridge/Builtins.h"
#include "bridge/PathRules.h"

namespace veluna::bridge {

Outcome Outcome::value(const Json& v) { return Outcome{true, dumpJson(v)}; }
Outcome Outcome::error(std::string_view text) { return Outcome{false, dumpJson(Json(std::string(text)))}; }

std::string dumpJson(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string normalizePath(std::string_view path) {
  const os::Root root = os::splitRoot(path);
  std::vector<std::string_view> parts;
  std::size_t i = root.length;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && !os::isSeparator(path[j])) ++j;
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // Above a root folder there is nothing; a relative path keeps its way up.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!root.folder) parts.push_back(seg);
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = root.name;
  if (root.folder) out += os::separator();
  if (parts.empty()) return out.empty() ? "." : out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += os::separator();
    out.append(parts[k]);
  }
  return out;
}

std::string joinPaths(const std::vector<std::string>& segments) {
  std::string joined;
  for (const auto& s : segments) {
    if (s.empty()) continue;
    if (!joined.empty()) joined += os::separator();
    joined += s;
  }
  return normalizePath(joined);
}

std::string resolveOnto(const std::string& base, std::string_view path) {
  const os::Root root = os::splitRoot(path);
  if (root.absolute) return std::string(path);
  const os::Root baseRoot = os::splitRoot(base);
  // Windows: "\x" is the root folder of the base's drive, "D:x" relative to drive D.
  if (root.folder) return baseRoot.name + std::string(path);
  if (!root.name.empty()) {
    std::string rest(path.substr(root.length));
    if (os::scopeKey(root.name) == os::scopeKey(baseRoot.name)) return base + os::separator() + rest;
    return root.name + os::separator() + rest;  // another drive: from its root folder
  }
  return base + os::separator() + std::string(path);
}

std::string dirnamePath(std::string_view path) {
  std::string norm = normalizePath(path);
  const os::Root root = os::splitRoot(norm);
  auto sep = norm.find_last_of(os::separator());
  if (sep == std::string::npos || sep < root.length) return root.length ? norm.substr(0, root.length) : ".";
  return norm.substr(0, sep);
}

std::string basenamePath(std::string_view path, std::string_view ext) {
  std::string norm = normalizePath(path);
  const os::Root root = os::splitRoot(norm);
  if (path.empty() || norm.size() == root.length) return "";
  auto sep = norm.find_last_of(os::separator());
  std::size_t from = sep == std::string::npos || sep < root.length ? root.length : sep + 1;
  std::string base = norm.substr(from);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
  return base;
}

std::string extnamePath(std::string_view path) {
  std::string base = basenamePath(path);
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot + 1);
}

namespace {

std::string argError(std::string_view key, std::string_view op, std::string_view expected) {
  std::string t = "invalid args `";
  t.append(key).append("` for command `").append(op).append("`: expected ").append(expected);
  return t;
}

const std::string* stringArg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool stringList(const Json& args, const char* key, std::vector<std::string>& out) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out.push_back(v.get<std::string>());
  }
  return true;
}

}  // namespace

Outcome runPathOp(std::string_view op, const Json& args, const BuiltinEnv& env) {
  if (op == "sep") return Outcome::value(std::string(1, os::separator()));
  if (op == "delimiter") return Outcome::value(std::string(1, os::delimiter()));
  if (op == "join" || op == "resolve") {
    std::vector<std::string> paths;
    if (!stringList(args, "paths", paths)) return Outcome::error(argError("paths", op, "a list of texts"));
    if (op == "join") return Outcome::value(joinPaths(paths));
    std::error_code ec;
    std::string acc = pathToUtf8(std::filesystem::current_path(ec));
    for (const auto& p : paths)
      if (!p.empty()) acc = resolveOnto(acc, p);
    return Outcome::value(normalizePath(acc));
  }
  const std::string* path = stringArg(args, "path");
  if (!path) return Outcome::error(argError("path", op, "a text"));
  if (op == "normalize") return Outcome::value(normalizePath(*path));
  if (op == "dirname") return Outcome::value(dirnamePath(*path));
  if (op == "extname") return Outcome::value(extnamePath(*path));
  if (op == "isAbsolute") return Outcome::value(os::splitRoot(*path).absolute);
  if (op == "basename") {
    const std::string* ext = stringArg(args, "ext");
    return Outcome::value(basenamePath(*path, ext ? *ext : std::string()));
  }
  if (op == "resolvePath") {
    auto it = args.find("directory");
    if (it == args.end() || !it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 1000)
      return Outcome::error(argError("directory", op, "a base folder code"));
    auto base = baseDirectory(static_cast<int>(it->get<long long>()), env.config);
    if (!base) return Outcome::error(base.error());
    return Outcome::value(normalizePath(resolveOnto(pathToUtf8(*base), *path)));
  }
  return Outcome::error("unknown path operation");
}

Outcome runAppOp(std::string_view op, const Json&, const BuiltinEnv& env) {
  if (op == "getAppVersion") return Outcome::value(env.config.appVersion);
  if (op == "getAppName") return Outcome::value(env.config.appName);
  if (op == "getFrameworkVersion") return Outcome::value(env.config.frameworkVersion);
  return Outcome::error("unknown app operation");
}

}  // namespace veluna::bridge
