// Windows: the roaming application-data folder and the executable's own path.
#include "app/Folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/win/Utf8.h"

namespace veluna::app {

std::optional<std::filesystem::path> userConfigBase() {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> base;
  if (SUCCEEDED(hr) && path && *path) base = std::filesystem::path(path);
  CoTaskMemFree(path);
  return base;
}

Result<std::filesystem::path> resourceDir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return Error{"unable to determine the executable's folder: " + platform::win::systemMessage(GetLastError())};
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
    buf.resize(buf.size() * 2);  // truncated: a long path
  }
}

}  // namespace veluna::app
