#include "platform/win/BrowserData.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win/Utf8.h"

namespace veluna::platform::win {

std::optional<std::filesystem::path> browserDataFolder(const std::string& identifier) {
  wchar_t* local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && local && *local) folder = std::filesystem::path(local) / widen(identifier) / L"WebView2";
  CoTaskMemFree(local);
  return folder;
}

}  // namespace veluna::platform::win
