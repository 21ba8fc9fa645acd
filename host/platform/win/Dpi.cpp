#include "platform/win/Dpi.h"

#include <cstdint>

namespace veluna::platform::win {
namespace {

// Looked up at run time: each is missing on some Windows version the program starts on.
template <class Fn>
Fn user32(const char* name) {
  HMODULE module = GetModuleHandleW(L"user32.dll");
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

void enableDpiAwareness() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  if (auto setContext = user32<SetContextFn>("SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (setContext(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4)))) return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    auto setAwareness =
        reinterpret_cast<SetAwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (setAwareness && SUCCEEDED(setAwareness(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
  }
  SetProcessDPIAware();
}

UINT dpiOf(HWND window) {
  using GetDpiFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = user32<GetDpiFn>("GetDpiForWindow");
  if (getDpi && window) {
    if (const UINT dpi = getDpi(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

RECT frameInsets(DWORD style, DWORD exStyle, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = user32<AdjustFn>("AdjustWindowRectExForDpi");
  RECT r{0, 0, 0, 0};
  if (!(adjustForDpi && adjustForDpi(&r, style, FALSE, exStyle, dpi))) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return RECT{-r.left, -r.top, r.right, r.bottom};
}

}  // namespace veluna::platform::win
