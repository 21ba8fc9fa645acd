#pragma once
// The Win32 window with its WebView2 web view: one per window label. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include "bridge/Bridge.h"
#include "platform/Application.h"
#include "platform/Window.h"
#include "platform/win/ComSupport.h"
#include "platform/win/WebView2Api.h"

namespace veluna::platform::win {

class WinWindow final : public Window {
 public:
  // One of the runtime's processes failed (ICoreWebView2ProcessFailedEventArgs' kind).
  using ProcessFailedFn = std::function<void(WinWindow&, int kind)>;

  // automation: a test drives the page (dev tools, context menus and the browser's own
  // keys stay on). onFailed(reason) runs when the runtime cannot give the window its web
  // view; onDestroyed once the native window is gone; onProcessFailed when the runtime
  // reports a failed process (without one, the failure is only logged).
  WinWindow(WindowSetup setup, bridge::Bridge& bridge, wv2::ICoreWebView2Environment* environment, bool automation,
            std::function<void(const std::string&)> onFailed, std::function<void()> onDestroyed,
            ProcessFailedFn onProcessFailed = {});
  ~WinWindow() override;
  WinWindow(const WinWindow&) = delete;
  WinWindow& operator=(const WinWindow&) = delete;

  // Creates the native window, hidden, and asks the runtime for its web view. Once that
  // exists: the relay goes in, the bridge is attached, the services restore state, the
  // window is shown and the page loads. False when the native window cannot be created.
  bool open();

  const std::string& label() const override { return setup_.config.label; }
  void setMinSize(double width, double height) override;
  // Sizes (of the client area) and positions in physical pixels.
  WindowState state() const override;
  void applyState(const WindowState& state) override;
  double scaleFactor() const override;
  std::string currentUri() const override;

  HWND hwnd() const { return hwnd_; }
  // Closes as the user would: the close hook runs first.
  void close();
  // Hands one message to the top document's relay (see WinRelay.h).
  void deliver(const std::string& text);

  // The page's renderer exited or hangs: the page loads again, its route kept.
  void reloadPage();
  // The browser process is gone, and this web view with it: it is let go of, and the
  // bridge forgets the page.
  void dropWebView();
  // A web view from a new environment in place of the dropped one: once its relay is in,
  // the bridge is attached again and the application's page loads.
  void recreateWebView(wv2::ICoreWebView2Environment* environment);

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  void requestController();
  void onControllerCreated(HRESULT result, wv2::ICoreWebView2Controller* controller);
  void configureWebView();
  void onRelayAdded(HRESULT result);
  void showFirstTime();
  void fitWebView();
  void onDestroy();

  DWORD styleFor(bool decorated) const;
  void setDecorated(bool decorated);
  void setFullscreen(bool fullscreen);
  void placeInitially();
  void setIcon();

  WindowSetup setup_;
  bridge::Bridge& bridge_;
  ComRef<wv2::ICoreWebView2Environment> environment_;
  bool automation_;
  std::function<void(const std::string&)> onFailed_;
  std::function<void()> onDestroyed_;
  ProcessFailedFn onProcessFailed_;

  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  ComRef<wv2::ICoreWebView2Controller> controller_;
  ComRef<wv2::ICoreWebView2> webView_;
  std::optional<std::pair<double, double>> minSize_;  // logical pixels
  bool shown_ = false;        // shown once, after the web view exists
  bool wantVisible_ = true;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool wantFullscreen_ = false;
  WINDOWPLACEMENT beforeFullscreen_{};  // placement and style to return to
  DWORD styleBeforeFullscreen_ = 0;
};

}  // namespace veluna::platform::win
