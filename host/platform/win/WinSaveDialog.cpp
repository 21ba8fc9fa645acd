// askSavePath: the common save dialog (GetSaveFileNameW).
#include <string>
#include <vector>

#include <windows.h>
#include <commdlg.h>

#include "log/Log.h"
#include "platform/SaveDialog.h"
#include "platform/win/WinDialog.h"
#include "platform/win/Utf8.h"
#include "platform/win/WinWindow.h"

namespace veluna::platform {

std::optional<std::filesystem::path> askSavePath(Window* parent, const SaveRequest& request) {
  if (!win::dialogsShown()) {
    log::warn("no one to answer \"" + request.title + "\": taken as cancelled");
    return std::nullopt;
  }
  HWND owner = nullptr;
  if (auto* w = dynamic_cast<win::WinWindow*>(parent)) owner = w->hwnd();

  // "CSV files\0*.csv\0All files\0*.*\0\0"
  std::wstring filter;
  std::wstring extension = win::widen(request.extension);
  if (!extension.empty()) {
    filter += win::widen(request.filterName) + L'\0' + L"*." + extension + L'\0';
    filter += std::wstring(L"All files") + L'\0' + L"*.*" + L'\0';
  }
  filter += L'\0';
  std::vector<wchar_t> file(32768, L'\0');
  std::wstring suggested = win::widen(request.suggestedName);
  if (suggested.size() < file.size()) std::copy(suggested.begin(), suggested.end(), file.begin());
  std::wstring title = win::widen(request.title);

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = extension.empty() ? nullptr : filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) {
    if (DWORD err = CommDlgExtendedError()) log::warn("save dialog failed: error " + std::to_string(err));
    return std::nullopt;
  }
  return std::filesystem::path(std::wstring(file.data()));
}

}  // namespace veluna::platform
