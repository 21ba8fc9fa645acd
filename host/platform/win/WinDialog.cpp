// askYesNo and the start-up error box: MessageBoxW.
#include "platform/win/WinDialog.h"

#include <cstdlib>
#include <string>

#include <windows.h>

#include "log/Log.h"
#include "platform/Window.h"
#include "platform/win/Utf8.h"
#include "platform/win/WinWindow.h"

namespace veluna::platform {
namespace win {

bool dialogsShown() {
  const char* off = std::getenv("VE_LUNA_NO_DIALOGS");
  if (off && std::string(off) == "1") return false;
  USEROBJECTFLAGS flags{};
  HWINSTA station = GetProcessWindowStation();
  if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      !(flags.dwFlags & WSF_VISIBLE))
    return false;
  return true;
}

void showError(const std::string& title, const std::string& message) {
  if (!dialogsShown()) return;
  MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace win

bool askYesNo(Window* parent, const std::string& title, const std::string& message) {
  if (!win::dialogsShown()) {
    log::warn("no one to answer \"" + title + "\": taken as no");
    return false;
  }
  HWND owner = nullptr;
  if (auto* w = dynamic_cast<win::WinWindow*>(parent)) owner = w->hwnd();
  const int answer =
      MessageBoxW(owner, win::widen(message).c_str(), win::widen(title).c_str(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
  return answer == IDYES;
}

}  // namespace veluna::platform
