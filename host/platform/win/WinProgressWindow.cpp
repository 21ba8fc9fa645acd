// openProgressWindow on Windows: a small Win32 window with a heading, a bar it paints
// itself (no common-controls library to load), a status line and Cancel.
#include <mutex>

#include <windows.h>

#include "platform/PostedProgressWindow.h"
#include "platform/ProgressWindow.h"
#include "platform/win/Dpi.h"
#include "platform/win/Utf8.h"
#include "platform/win/WinWindow.h"

namespace veluna::platform {
namespace {

constexpr wchar_t kClassName[] = L"VeLunaProgressWindow";
constexpr int kCancelId = 1;

// The window and its controls, touched on the main thread only.
struct Shared : ProgressFeed {
  std::wstring cancelling;
  HWND window = nullptr, heading = nullptr, status = nullptr, button = nullptr;
  HFONT font = nullptr;
  std::optional<double> fraction;  // what the bar shows; none: empty
  RECT bar{};

  static void open(const std::shared_ptr<Shared>& s, Window* parent, const ProgressTexts& texts);
  static void show(Shared& s, const std::string& status, std::optional<double> fraction);
  static void close(Shared& s) {
    if (s.window) DestroyWindow(s.window);
    if (s.font) DeleteObject(s.font);
    s.window = nullptr;
    s.font = nullptr;
  }
};

int scaled(HWND w, int px) { return MulDiv(px, static_cast<int>(win::dpiOf(w)), 96); }

void cancel(Shared& s) {
  if (s.cancelled.exchange(true)) return;
  EnableWindow(s.button, FALSE);
  SetWindowTextW(s.status, s.cancelling.c_str());
}

void layout(Shared& s) {
  const int m = scaled(s.window, 16), line = scaled(s.window, 20), width = scaled(s.window, 388);
  const int barHeight = scaled(s.window, 8), buttonW = scaled(s.window, 88), buttonH = scaled(s.window, 28);
  MoveWindow(s.heading, m, m, width, line, TRUE);
  s.bar = {m, m + line + scaled(s.window, 8), m + width, m + line + scaled(s.window, 8) + barHeight};
  MoveWindow(s.status, m, s.bar.bottom + scaled(s.window, 8), width, line, TRUE);
  MoveWindow(s.button, m + width - buttonW, s.bar.bottom + line + scaled(s.window, 20), buttonW, buttonH, TRUE);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<Shared*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (s && LOWORD(wp) == kCancelId) cancel(*s);
      return 0;
    case WM_CLOSE:  // a cancel too; the window stays until the task has stopped and closes it
      if (s) cancel(*s);
      return 0;
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (s) {
        FillRect(dc, &s->bar, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &s->bar, GetSysColorBrush(COLOR_BTNSHADOW));
        if (s->fraction) {
          RECT done = s->bar;
          done.right = done.left + static_cast<LONG>((done.right - done.left) * *s->fraction);
          FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void registerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = windowProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    c.lpszClassName = kClassName;
    RegisterClassExW(&c);
  });
}

void Shared::open(const std::shared_ptr<Shared>& shared, Window* parent, const ProgressTexts& texts) {
  Shared& s = *shared;
  registerClass();
  HWND owner = nullptr;
  if (auto* w = dynamic_cast<win::WinWindow*>(parent)) owner = w->hwnd();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Owned by the application's window: above it, not modal, no task-bar button.
  s.window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, win::widen(texts.title).c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, owner,
                             nullptr, instance, nullptr);
  if (!s.window) return;
  SetWindowLongPtrW(s.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) s.font = CreateFontIndirectW(&metrics.lfMessageFont);
  auto child = [&](const wchar_t* kind, const std::string& text, DWORD style, int id) {
    HWND h = CreateWindowExW(0, kind, win::widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, s.window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (s.font) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(s.font), FALSE);
    return h;
  };
  s.heading = child(L"STATIC", texts.heading, SS_LEFT | SS_ENDELLIPSIS, 0);
  s.status = child(L"STATIC", "", SS_LEFT, 0);
  s.button = child(L"BUTTON", texts.cancel, BS_PUSHBUTTON | WS_TABSTOP, kCancelId);
  s.cancelling = win::widen(texts.cancelling);
  layout(s);

  // The client area around the controls; centred on the owner, or on the screen.
  RECT frame{0, 0, s.bar.right + scaled(s.window, 16), s.bar.bottom + scaled(s.window, 96)};
  AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
  RECT around{};
  if (!owner || !GetWindowRect(owner, &around)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  SetWindowPos(s.window, nullptr, around.left + (around.right - around.left - w) / 2,
               around.top + (around.bottom - around.top - h) / 2, w, h, SWP_NOZORDER);
  ShowWindow(s.window, SW_SHOWNORMAL);
}

void Shared::show(Shared& s, const std::string& status, std::optional<double> fraction) {
  if (!s.window) return;
  SetWindowTextW(s.status, win::widen(status).c_str());
  s.fraction = fraction;
  InvalidateRect(s.window, &s.bar, FALSE);
}

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(std::function<Window*()> parent, ProgressTexts texts) {
  return std::make_unique<PostedProgressWindow<Shared>>(std::move(parent), std::move(texts));
}

}  // namespace veluna::platform
