#include "bridge/BaseDirectory.h"

#include <cstdlib>
#include <fstream>

#include "bridge/Bridge.h"

namespace veluna::bridge {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absoluteVar(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> home(const EnvLookup& env) { return absoluteVar(env, "HOME"); }

// $VAR when absolute, else $HOME/fallback.
std::optional<fs::path> xdgBase(const EnvLookup& env, const char* var, const char* fallback) {
  if (auto v = absoluteVar(env, var)) return v;
  if (auto h = home(env)) return *h / fallback;
  return std::nullopt;
}

// One entry of user-dirs.dirs, such as XDG_MUSIC_DIR="$HOME/Music".
std::optional<fs::path> userDir(const EnvLookup& env, const std::string& key) {
  auto config = xdgBase(env, "XDG_CONFIG_HOME", ".config");
  auto h = home(env);
  if (!config || !h) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = key + "=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME")) return fs::path(h->string() + value.substr(5));
    if (!value.empty() && value[0] == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> processEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<fs::path> baseDirectory(int code, const BridgeConfig& config, const EnvLookup& env) {
  std::optional<fs::path> dir;
  switch (code) {
    case 1: dir = userDir(env, "XDG_MUSIC_DIR"); break;
    case 2: dir = xdgBase(env, "XDG_CACHE_HOME", ".cache"); break;
    case 3: dir = xdgBase(env, "XDG_CONFIG_HOME", ".config"); break;
    case 4:
    case 5: dir = xdgBase(env, "XDG_DATA_HOME", ".local/share"); break;
    case 6: dir = userDir(env, "XDG_DESKTOP_DIR"); break;
    case 7: dir = userDir(env, "XDG_DOCUMENTS_DIR"); break;
    case 8: dir = userDir(env, "XDG_DOWNLOAD_DIR"); break;
    case 9: dir = xdgBase(env, "XDG_BIN_HOME", ".local/bin"); break;
    case 10:
      if (auto data = xdgBase(env, "XDG_DATA_HOME", ".local/share")) dir = *data / "fonts";
      break;
    case 11: dir = home(env); break;
    case 12: dir = userDir(env, "XDG_PICTURES_DIR"); break;
    case 13: dir = userDir(env, "XDG_PUBLICSHARE_DIR"); break;
    case 14: dir = absoluteVar(env, "XDG_RUNTIME_DIR"); break;
    case 15: dir = userDir(env, "XDG_TEMPLATES_DIR"); break;
    case 16: dir = userDir(env, "XDG_VIDEOS_DIR"); break;
    case 17: dir = config.resourceDir; break;
    case 18:
    case 21: dir = config.configDir; break;
    case 22:
    case 23: dir = config.dataDir; break;
    case 19:
    case 25: dir = config.logDir; break;
    case 20: {
      if (auto t = absoluteVar(env, "TMPDIR")) dir = t;
      else dir = fs::path("/tmp");
      break;
    }
    case 24:
      if (auto cache = xdgBase(env, "XDG_CACHE_HOME", ".cache"); cache && !config.configDir.empty())
        dir = *cache / config.configDir.filename();
      break;
    default: return Error{"unknown base folder code " + std::to_string(code)};
  }
  if (!dir || dir->empty()) return Error{"the base folder " + std::to_string(code) + " is not known on this system"};
  return *dir;
}

}  // namespace veluna::bridge
