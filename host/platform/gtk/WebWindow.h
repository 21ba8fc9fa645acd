#pragma once
// The GTK window with its web view: one per window label. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/Bridge.h"
#include "platform/Application.h"
#include "platform/Window.h"

namespace veluna::platform::gtk {

class WebWindow final : public Window {
 public:
  // automation: the view is driven by a WebDriver session (created accordingly, and
  // its "close" request is honoured); screenshots: it paints so that WebDriver's
  // screenshot answers (EngineSettings.h). onDestroyed runs once the window is gone.
  WebWindow(WindowSetup setup, bridge::Bridge& bridge, WebKitWebContext* context, bool automation,
            bool screenshots, std::function<void()> onDestroyed);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Starts loading the page: WebKit starts the view's web process. Before open().
  void load();
  // Attaches the bridge, lets the services restore state and shows the window.
  void open();

  const std::string& label() const override { return setup_.config.label; }
  void setMinSize(double width, double height) override;
  WindowState state() const override;
  void applyState(const WindowState& state) override;
  double scaleFactor() const override;
  std::string currentUri() const override;

  GtkWindow* gtkWindow() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* webView() const { return view_; }
  // Closes as the user would: the close hook runs first.
  void close();
  // Hands one message to the top document's 'veluna:message' listeners (see Relay.h).
  // Messages handed over together (one drain of the bridge) reach the page in one script.
  void deliver(const std::string& text);
  // Hands one file read's answer, the bytes, to the page through the web-process module
  // (WebExtension.h); as Base64 through deliver() when the module is not there.
  void deliverBytes(std::uint64_t id, bridge::HeldBytes bytes);

 private:
  void deliverNow(const std::string& text);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onWindowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean onConfigureEvent(GtkWidget*, GdkEventConfigure* event, gpointer self);
  // Maximized, full-screen or tiled: the size on screen is not the window's own.
  bool sizedBySystem() const;
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void onViewClose(WebKitWebView*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  // Runs the gathered scripts now, in the order they came.
  void runGathered();
  static gboolean onRunGathered(gpointer self);

  WindowSetup setup_;
  bridge::Bridge& bridge_;
  bool automation_;
  std::function<void()> onDestroyed_;
  WebKitUserContentManager* content_ = nullptr;
  GCancellable* cancellable_ = nullptr;  // replies from the web process after the window is gone
  int bytesOut_ = 0;  // file reads sent to the web-process module and not yet handed over
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Scripts of deliverNow() not yet run: under a flood of reports, a script evaluation for
  // each message (each a message to the web process, and a script for it to compile)
  // kept both busy; they are run together once the main loop is idle again, or once they
  // grow large.
  std::string gathered_;
  guint gatheredSource_ = 0;
  bool wantVisible_ = true;
  bool fullscreen_ = false;
  bool maximized_ = false;
  // The size and position of the window when it is neither maximized nor full-screen,
  // which is what a restart must give back once the user un-maximizes.
  int normalWidth_ = 0;
  int normalHeight_ = 0;
  std::optional<int> normalX_;
  std::optional<int> normalY_;
};

}  // namespace veluna::platform::gtk
