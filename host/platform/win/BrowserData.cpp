#include "platform/win/BrowserData.h"

#include <system_error>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "log/Log.h"
#include "platform/win/Utf8.h"

namespace veluna::platform::win {

std::optional<std::filesystem::path> browserDataFolder(const std::string& identifier) {
  wchar_t* local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && local && *local) folder = std::filesystem::path(local) / widen(identifier) / L"WebView2";
  CoTaskMemFree(local);
  if (folder) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    // The runtime is still given it: it reports the failure in its own words.
    if (ec) log::warn("cannot create the web view's data folder " + narrow(folder->wstring()) + ": " + ec.message());
  }
  return folder;
}

}  // namespace veluna::platform::win
