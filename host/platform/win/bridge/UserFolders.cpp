// Windows: the user's and the system's folders are Known Folders. The application's
// local data and cache sit in the local (not roaming) application-data folder, joined
// with the bundle identifier like its roaming folders. Executable and Runtime have no
// Windows folder.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "bridge/BaseDirectory.h"
#include "bridge/Bridge.h"

namespace veluna::bridge::os {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> known(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<fs::path> dir;
  if (SUCCEEDED(hr) && path && *path) dir = fs::path(path);
  CoTaskMemFree(path);
  return dir;
}

std::optional<fs::path> tempFolder() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n >= buf.size()) return std::nullopt;
  std::wstring dir(buf.data(), n);
  while (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();  // "C:\...\Temp\" names it too
  return fs::path(dir);
}

// {local application data}\{bundle identifier}: the identifier is the last name of the
// application's configuration folder.
std::optional<fs::path> localAppFolder(const BridgeConfig& config) {
  if (config.configDir.empty() || !config.configDir.has_filename()) return std::nullopt;
  auto local = known(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  return *local / config.configDir.filename();
}

}  // namespace

std::optional<fs::path> userFolder(BaseFolder folder, const BridgeConfig& config, const EnvLookup&) {
  switch (folder) {
    case BaseFolder::Audio: return known(FOLDERID_Music);
    case BaseFolder::Cache:
    case BaseFolder::LocalData: return known(FOLDERID_LocalAppData);
    case BaseFolder::Config:
    case BaseFolder::Data: return known(FOLDERID_RoamingAppData);
    case BaseFolder::Desktop: return known(FOLDERID_Desktop);
    case BaseFolder::Document: return known(FOLDERID_Documents);
    case BaseFolder::Download: return known(FOLDERID_Downloads);
    case BaseFolder::Font: return known(FOLDERID_Fonts);
    case BaseFolder::Home: return known(FOLDERID_Profile);
    case BaseFolder::Picture: return known(FOLDERID_Pictures);
    case BaseFolder::Public: return known(FOLDERID_Public);
    case BaseFolder::Template: return known(FOLDERID_Templates);
    case BaseFolder::Video: return known(FOLDERID_Videos);
    case BaseFolder::Temp: return tempFolder();
    case BaseFolder::AppLocalData:
    case BaseFolder::AppCache: return localAppFolder(config);
    default: return std::nullopt;  // Executable, Runtime
  }
}

}  // namespace veluna::bridge::os
