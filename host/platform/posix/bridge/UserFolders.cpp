// Linux: the user's folders by the XDG base-directory and user-dirs rules.
#include <fstream>

#include "bridge/BaseDirectory.h"
#include "bridge/Bridge.h"

namespace veluna::bridge::os {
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

std::optional<fs::path> userFolder(BaseFolder folder, const BridgeConfig& config, const EnvLookup& env) {
  switch (folder) {
    case BaseFolder::Audio: return userDir(env, "XDG_MUSIC_DIR");
    case BaseFolder::Cache: return xdgBase(env, "XDG_CACHE_HOME", ".cache");
    case BaseFolder::Config: return xdgBase(env, "XDG_CONFIG_HOME", ".config");
    case BaseFolder::Data:
    case BaseFolder::LocalData: return xdgBase(env, "XDG_DATA_HOME", ".local/share");
    case BaseFolder::Desktop: return userDir(env, "XDG_DESKTOP_DIR");
    case BaseFolder::Document: return userDir(env, "XDG_DOCUMENTS_DIR");
    case BaseFolder::Download: return userDir(env, "XDG_DOWNLOAD_DIR");
    case BaseFolder::Executable: return xdgBase(env, "XDG_BIN_HOME", ".local/bin");
    case BaseFolder::Font:
      if (auto data = xdgBase(env, "XDG_DATA_HOME", ".local/share")) return *data / "fonts";
      return std::nullopt;
    case BaseFolder::Home: return home(env);
    case BaseFolder::Picture: return userDir(env, "XDG_PICTURES_DIR");
    case BaseFolder::Public: return userDir(env, "XDG_PUBLICSHARE_DIR");
    case BaseFolder::Runtime: return absoluteVar(env, "XDG_RUNTIME_DIR");
    case BaseFolder::Template: return userDir(env, "XDG_TEMPLATES_DIR");
    case BaseFolder::Video: return userDir(env, "XDG_VIDEOS_DIR");
    case BaseFolder::Temp:
      if (auto t = absoluteVar(env, "TMPDIR")) return t;
      return fs::path("/tmp");
    // The application's data and its local data are one folder here.
    case BaseFolder::AppLocalData: return config.dataDir;
    case BaseFolder::AppCache:
      if (auto cache = xdgBase(env, "XDG_CACHE_HOME", ".cache"); cache && !config.configDir.empty())
        return *cache / config.configDir.filename();
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace veluna::bridge::os
