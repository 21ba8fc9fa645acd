#include "platform/win/WinWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bridge/Origin.h"
#include "log/Log.h"
#include "platform/win/Dpi.h"
#include "platform/win/PageGate.h"
#include "platform/win/ProcessFailure.h"
#include "platform/win/Utf8.h"
#include "platform/win/WinRelay.h"

namespace veluna::platform::win {
namespace {

constexpr const wchar_t* kClassName = L"VE-LUNA.Window";

int toPhysical(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

bool registerWindowClass(WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A 32-bit icon from rows of straight (not premultiplied) RGBA.
HICON iconFromRgba(const app::WindowIcon& icon) {
  const int w = icon.width, h = icon.height;
  if (w <= 0 || h <= 0 || icon.rgba.size() < static_cast<std::size_t>(w) * h * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = w;
  header.bV5Height = -h;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    out[i * 4 + 0] = icon.rgba[i * 4 + 2];
    out[i * 4 + 1] = icon.rgba[i * 4 + 1];
    out[i * 4 + 2] = icon.rgba[i * 4 + 0];
    out[i * 4 + 3] = icon.rgba[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON result = CreateIconIndirect(&info);
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return result;
}

}  // namespace

WinWindow::WinWindow(WindowSetup setup, bridge::Bridge& bridge, wv2::ICoreWebView2Environment* environment,
                     bool automation, std::function<void(const std::string&)> onFailed,
                     std::function<void()> onDestroyed, ProcessFailedFn onProcessFailed)
    : setup_(std::move(setup)),
      bridge_(bridge),
      environment_(ComRef<wv2::ICoreWebView2Environment>::share(environment)),
      automation_(automation),
      onFailed_(std::move(onFailed)),
      onDestroyed_(std::move(onDestroyed)),
      onProcessFailed_(std::move(onProcessFailed)) {
  const auto& cfg = setup_.config;
  wantVisible_ = cfg.visible;
  maximized_ = cfg.maximized;
  wantFullscreen_ = cfg.fullscreen;
  if (cfg.minWidth && cfg.minHeight) minSize_ = std::make_pair(*cfg.minWidth, *cfg.minHeight);
}

WinWindow::~WinWindow() {
  if (controller_) controller_->Close();
  webView_.reset();
  controller_.reset();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (icon_) DestroyIcon(icon_);
}

DWORD WinWindow::styleFor(bool decorated) const {
  const auto& cfg = setup_.config;
  DWORD style = WS_CLIPCHILDREN;
  if (!decorated) return style | WS_POPUP | WS_MINIMIZEBOX;
  style |= WS_OVERLAPPEDWINDOW;
  if (!cfg.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!cfg.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!cfg.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  return style;
}

bool WinWindow::open() {
  if (!registerWindowClass(windowProc)) return false;
  const auto& cfg = setup_.config;
  DWORD exStyle = cfg.skipTaskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (cfg.alwaysOnTop) exStyle |= WS_EX_TOPMOST;
  hwnd_ = CreateWindowExW(exStyle, kClassName, widen(cfg.title).c_str(), styleFor(cfg.decorations), CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return false;
  if (!cfg.closable) EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
  setIcon();
  placeInitially();
  requestController();
  return true;
}

void WinWindow::requestController() {
  auto handler = Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                         wv2::ICoreWebView2Controller*>::make([this](HRESULT hr, wv2::ICoreWebView2Controller* c) {
    onControllerCreated(hr, c);
    return S_OK;
  });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(hwnd_, handler.get());
  if (FAILED(hr)) onControllerCreated(hr, nullptr);
}

void WinWindow::reloadPage() {
  if (!webView_) return;
  const HRESULT hr = webView_->Reload();
  if (FAILED(hr)) {
    log::warn("page reload refused (" + hresultText(hr) + "); loading the application again");
    webView_->Navigate(widen(setup_.url).c_str());
  }
}

void WinWindow::dropWebView() {
  bridge_.detachWindow(label());
  if (controller_) controller_->Close();
  webView_.reset();
  controller_.reset();
}

void WinWindow::recreateWebView(wv2::ICoreWebView2Environment* environment) {
  dropWebView();
  environment_ = ComRef<wv2::ICoreWebView2Environment>::share(environment);
  if (hwnd_ && environment_) requestController();
}

void WinWindow::setIcon() {
  icon_ = iconFromRgba(setup_.icon);
  if (!icon_) return;
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
}

// The configured size is logical: scaled for the monitor the window starts on.
void WinWindow::placeInitially() {
  const auto& cfg = setup_.config;
  const UINT dpi = dpiOf(hwnd_);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  const RECT frame = frameInsets(style, exStyle, dpi);
  const int width = toPhysical(cfg.width, dpi) + frame.left + frame.right;
  const int height = toPhysical(cfg.height, dpi) + frame.top + frame.bottom;
  RECT now{};
  GetWindowRect(hwnd_, &now);
  int x = now.left, y = now.top;
  if (cfg.x && cfg.y) {
    x = toPhysical(*cfg.x, dpi);
    y = toPhysical(*cfg.y, dpi);
  } else if (cfg.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT& work = monitor.rcWork;
      x = work.left + ((work.right - work.left) - width) / 2;
      y = work.top + ((work.bottom - work.top) - height) / 2;
    }
  }
  SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinWindow::onControllerCreated(HRESULT result, wv2::ICoreWebView2Controller* controller) {
  if (!hwnd_) {
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    onFailed_("the web view could not be created: " + hresultText(result));
    return;
  }
  controller_ = ComRef<wv2::ICoreWebView2Controller>::share(controller);
  const HRESULT hr = controller_->get_CoreWebView2(webView_.put());
  if (FAILED(hr) || !webView_) {
    onFailed_("the web view could not be created: " + hresultText(hr));
    return;
  }
  configureWebView();
  fitWebView();
  auto added = Handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
      [this](HRESULT hr, LPCWSTR) {
        onRelayAdded(hr);
        return S_OK;
      });
  const HRESULT scriptResult =
      webView_->AddScriptToExecuteOnDocumentCreated(widen(relayScript(setup_.appOrigin)).c_str(), added.get());
  if (FAILED(scriptResult)) onRelayAdded(scriptResult);
}

void WinWindow::configureWebView() {
  ComRef<wv2::ICoreWebView2Settings> settings;
  if (SUCCEEDED(webView_->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(automation_ ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(automation_ ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // No error page: it would stand as the top document at the failed address.
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // Reload, print, find, zoom and the like are the browser's, not the application's.
    ComRef<wv2::ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings3::kIid, reinterpret_cast<void**>(keys.put()))) &&
        keys)
      keys->put_AreBrowserAcceleratorKeysEnabled(automation_ ? TRUE : FALSE);
    else
      log::warn("the web view runtime has no ICoreWebView2Settings3: its browser keys stay on");
  }
  wv2::EventToken token;

  webView_->add_WebMessageReceived(
      Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
              wv2::ICoreWebView2WebMessageReceivedEventArgs*>::make([this](wv2::ICoreWebView2*,
                                                                            wv2::ICoreWebView2WebMessageReceivedEventArgs*
                                                                                args) {
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        args->get_Source(&source);
        args->get_WebMessageAsJson(&json);
        const std::string from = takeTaskString(source);
        const std::string message = takeTaskString(json);
        const std::optional<std::string> call = callFromMessage(from, message, setup_.appOrigin);
        if (!call) {
          log::warn("bridge message dropped: not a call from the application's top document (" + from + ")");
          return S_OK;
        }
        bridge_.onPageMessage(label(), currentUri(), *call);
        return S_OK;
      })
          .get(),
      &token);

  // Top-level only: frames have their own event, left alone, so the inline frame shows
  // the amplifier's own page.
  webView_->add_NavigationStarting(
      Handler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
              wv2::ICoreWebView2NavigationStartingEventArgs*>::make([this](wv2::ICoreWebView2*,
                                                                           wv2::ICoreWebView2NavigationStartingEventArgs*
                                                                               args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::string target = takeTaskString(uri);
        if (!mayNavigateTop(target, setup_.appOrigin)) {
          log::warn("top-level navigation refused: " + target);
          args->put_Cancel(TRUE);
        }
        return S_OK;
      })
          .get(),
      &token);

  // The application has one window; links that ask for another open nothing.
  webView_->add_NewWindowRequested(
      Handler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
              wv2::ICoreWebView2NewWindowRequestedEventArgs*>::make([](wv2::ICoreWebView2*,
                                                                       wv2::ICoreWebView2NewWindowRequestedEventArgs*
                                                                           args) {
        args->put_Handled(TRUE);
        return S_OK;
      })
          .get(),
      &token);

  // The new top document is committed: the old one's listeners and calls are gone.
  webView_->add_ContentLoading(
      Handler<wv2::ICoreWebView2ContentLoadingEventHandler, wv2::ICoreWebView2*,
              wv2::ICoreWebView2ContentLoadingEventArgs*>::make([this](wv2::ICoreWebView2*,
                                                                       wv2::ICoreWebView2ContentLoadingEventArgs*) {
        bridge_.onPageReset(label());
        const std::string uri = currentUri();
        if (!bridge::sameOrigin(uri, setup_.appOrigin)) {
          // A document that got past the navigation check (about:blank, data:...): go home.
          log::warn("top document left the application origin (" + uri + "); loading the application again");
          webView_->Navigate(widen(setup_.url).c_str());
        }
        return S_OK;
      })
          .get(),
      &token);

  webView_->add_NavigationCompleted(
      Handler<wv2::ICoreWebView2NavigationCompletedEventHandler, wv2::ICoreWebView2*,
              wv2::ICoreWebView2NavigationCompletedEventArgs*>::make([this](wv2::ICoreWebView2*,
                                                                            wv2::ICoreWebView2NavigationCompletedEventArgs*
                                                                                args) {
        BOOL success = TRUE;
        int status = 0;
        args->get_IsSuccess(&success);
        args->get_WebErrorStatus(&status);
        if (!success) log::warn("page load failed: " + currentUri() + ": web error status " + std::to_string(status));
        return S_OK;
      })
          .get(),
      &token);

  webView_->add_ProcessFailed(
      Handler<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
              wv2::ICoreWebView2ProcessFailedEventArgs*>::make([this](wv2::ICoreWebView2*,
                                                                      wv2::ICoreWebView2ProcessFailedEventArgs* args) {
        int kind = -1;
        if (args) args->get_ProcessFailedKind(&kind);
        if (onProcessFailed_) onProcessFailed_(*this, kind);
        else log::error(classifyProcessFailure(kind).what);
        return S_OK;
      })
          .get(),
      &token);
}

void WinWindow::onRelayAdded(HRESULT result) {
  if (!hwnd_ || !webView_) return;
  if (FAILED(result)) {
    onFailed_("the bridge script could not be added to the web view: " + hresultText(result));
    return;
  }
  bridge_.attachWindow(this, [this](const std::string& text) { deliver(text); });
  // A web view made again after a failure finds the window's state restored and shown.
  if (!shown_) {
    if (setup_.hooks.webViewReady) setup_.hooks.webViewReady(*this);
    showFirstTime();
  }
  webView_->Navigate(widen(setup_.url).c_str());
}

void WinWindow::showFirstTime() {
  shown_ = true;
  if (wantFullscreen_) setFullscreen(true);
  if (!wantVisible_) return;
  int show = setup_.config.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
  if (maximized_ && !fullscreen_) show = SW_SHOWMAXIMIZED;
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
}

void WinWindow::fitWebView() {
  if (!controller_ || !hwnd_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

void WinWindow::deliver(const std::string& text) {
  if (!webView_) return;
  webView_->PostWebMessageAsJson(widen(messageJson(text)).c_str());
}

void WinWindow::setMinSize(double width, double height) {
  if (!hwnd_) return;
  if (width <= 0 && height <= 0) minSize_.reset();
  else minSize_ = std::make_pair(width, height);
  if (!minSize_) return;
  // Grow the window now if it is smaller; WM_GETMINMAXINFO holds it there afterwards.
  const UINT dpi = dpiOf(hwnd_);
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int minW = toPhysical(minSize_->first, dpi), minH = toPhysical(minSize_->second, dpi);
  if (client.right >= minW && client.bottom >= minH) return;
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  const int growW = std::max(0, minW - static_cast<int>(client.right));
  const int growH = std::max(0, minH - static_cast<int>(client.bottom));
  SetWindowPos(hwnd_, nullptr, 0, 0, (outer.right - outer.left) + growW, (outer.bottom - outer.top) + growH,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowState WinWindow::state() const {
  WindowState s;
  if (!hwnd_) return s;
  // Size and position as they are when not maximized or full-screen.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  if (fullscreen_) {
    placement = beforeFullscreen_;
    style = styleBeforeFullscreen_;
  } else {
    GetWindowPlacement(hwnd_, &placement);
  }
  const RECT frame = frameInsets(style, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpiOf(hwnd_));
  const RECT& normal = placement.rcNormalPosition;
  s.width = (normal.right - normal.left) - frame.left - frame.right;
  s.height = (normal.bottom - normal.top) - frame.top - frame.bottom;
  s.x = normal.left;
  s.y = normal.top;
  s.maximized = fullscreen_ ? placement.showCmd == SW_SHOWMAXIMIZED : (IsZoomed(hwnd_) != FALSE || maximized_);
  s.visible = IsWindowVisible(hwnd_) != FALSE;
  s.decorated = (style & WS_CAPTION) == WS_CAPTION;
  s.fullscreen = fullscreen_;
  return s;
}

void WinWindow::applyState(const WindowState& s) {
  if (!hwnd_) return;
  if (fullscreen_) setFullscreen(false);
  setDecorated(s.decorated);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(hwnd_, &placement);
  RECT& normal = placement.rcNormalPosition;
  const RECT frame = frameInsets(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpiOf(hwnd_));
  const LONG left = s.x && s.y ? *s.x : normal.left;
  const LONG top = s.x && s.y ? *s.y : normal.top;
  LONG width = normal.right - normal.left, height = normal.bottom - normal.top;
  if (s.width > 0 && s.height > 0) {
    width = s.width + frame.left + frame.right;
    height = s.height + frame.top + frame.bottom;
  }
  normal = RECT{left, top, left + width, top + height};
  maximized_ = s.maximized;
  wantVisible_ = s.visible;
  // Before the first show the window stays hidden; showFirstTime() shows it as asked.
  placement.flags = 0;
  placement.showCmd = !shown_ || !s.visible ? SW_HIDE : s.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  // Windows moves a placement that would be wholly off every screen back onto one.
  SetWindowPlacement(hwnd_, &placement);
  if (shown_) setFullscreen(s.fullscreen);
  else wantFullscreen_ = s.fullscreen;
}

void WinWindow::setDecorated(bool decorated) {
  const LONG_PTR old = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  if (((old & WS_CAPTION) == WS_CAPTION) == decorated) return;
  const LONG_PTR kept = old & (WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE | WS_DISABLED);
  SetWindowLongPtrW(hwnd_, GWL_STYLE, kept | static_cast<LONG_PTR>(styleFor(decorated)));
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void WinWindow::setFullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  if (fullscreen) {
    beforeFullscreen_ = WINDOWPLACEMENT{};
    beforeFullscreen_.length = sizeof beforeFullscreen_;
    GetWindowPlacement(hwnd_, &beforeFullscreen_);
    styleBeforeFullscreen_ = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const LONG_PTR kept = static_cast<LONG_PTR>(styleBeforeFullscreen_) & (WS_VISIBLE | WS_DISABLED | WS_CLIPCHILDREN);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, kept | WS_POPUP);
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
    fullscreen_ = true;
  } else {
    fullscreen_ = false;
    SetWindowLongPtrW(hwnd_, GWL_STYLE,
                      static_cast<LONG_PTR>(styleBeforeFullscreen_) |
                          (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE));
    SetWindowPlacement(hwnd_, &beforeFullscreen_);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
  }
}

double WinWindow::scaleFactor() const { return hwnd_ ? dpiOf(hwnd_) / 96.0 : 1.0; }

std::string WinWindow::currentUri() const {
  if (!webView_) return {};
  LPWSTR uri = nullptr;
  if (FAILED(webView_->get_Source(&uri))) return {};
  return takeTaskString(uri);
}

void WinWindow::close() {
  if (hwnd_) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void WinWindow::onDestroy() {
  bridge_.detachWindow(label());
  if (controller_) controller_->Close();
  webView_.reset();
  controller_.reset();
  hwnd_ = nullptr;
  if (onDestroyed_) onDestroyed_();
}

LRESULT CALLBACK WinWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WinWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO) and after WM_DESTROY find no window.
  auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT WinWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (!fullscreen_ && wParam != SIZE_MINIMIZED) maximized_ = wParam == SIZE_MAXIMIZED;
      // A minimized web view need not draw.
      if (controller_) controller_->put_IsVisible(wParam == SIZE_MINIMIZED ? FALSE : TRUE);
      fitWebView();
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(0);
      return 0;
    case WM_GETMINMAXINFO:
      if (minSize_) {
        const UINT dpi = dpiOf(hwnd_);
        const RECT frame = frameInsets(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = toPhysical(minSize_->first, dpi) + frame.left + frame.right;
        info->ptMinTrackSize.y = toPhysical(minSize_->second, dpi) + frame.top + frame.bottom;
      }
      return 0;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      if (setup_.hooks.closeRequested) setup_.hooks.closeRequested(*this);
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      onDestroy();
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

}  // namespace veluna::platform::win
