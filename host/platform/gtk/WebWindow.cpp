#include "platform/gtk/WebWindow.h"

#include <cmath>
#include <utility>

#include "bridge/Bridge.h"
#include "log/Log.h"
#include "bridge/Origin.h"
#include "platform/gtk/EngineSettings.h"
#include "platform/gtk/WebExtension.h"
#include "platform/gtk/Relay.h"

namespace veluna::platform::gtk {
namespace {

int toPixels(double logical) { return static_cast<int>(std::lround(logical)); }

const char* orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

WebWindow::WebWindow(WindowSetup setup, bridge::Bridge& bridge, WebKitWebContext* context, bool automation,
                     bool screenshots, std::function<void()> onDestroyed)
    : setup_(std::move(setup)), bridge_(bridge), automation_(automation), onDestroyed_(std::move(onDestroyed)) {
  const auto& cfg = setup_.config;

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::veluna", G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kMessageHandler, kScriptWorld);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(relayScript(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);

  WebKitSettings* settings = newViewSettings(keptSettingsFor(screenshots));
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  cancellable_ = g_cancellable_new();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "close", G_CALLBACK(onViewClose), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, toPixels(cfg.width), toPixels(cfg.height));
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_deletable(w, cfg.closable);
  gtk_window_set_keep_above(w, cfg.alwaysOnTop);
  gtk_window_set_skip_taskbar_hint(w, cfg.skipTaskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, cfg.focused);
  if (cfg.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (cfg.x && cfg.y) gtk_window_move(w, toPixels(*cfg.x), toPixels(*cfg.y));
  if (cfg.minWidth && cfg.minHeight) setMinSize(*cfg.minWidth, *cfg.minHeight);
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);
  if (!setup_.icon.rgba.empty() &&
      setup_.icon.rgba.size() >= static_cast<std::size_t>(setup_.icon.width) * setup_.icon.height * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(setup_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               setup_.icon.width, setup_.icon.height, setup_.icon.width * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
  }
  wantVisible_ = cfg.visible;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowStateEvent), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigureEvent), this);
}

WebWindow::~WebWindow() {
  if (gatheredSource_) g_source_remove(gatheredSource_);
  g_cancellable_cancel(cancellable_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  g_object_unref(cancellable_);
}

void WebWindow::open() {
  bridge_.attachWindow(
      this, [this](const std::string& text) { deliver(text); },
      [this](std::uint64_t id, bridge::HeldBytes bytes) { deliverBytes(id, std::move(bytes)); });
  if (setup_.hooks.webViewReady) setup_.hooks.webViewReady(*this);
  gtk_widget_show(GTK_WIDGET(view_));
  if (wantVisible_) gtk_widget_show(window_);
}

void WebWindow::load() { webkit_web_view_load_uri(view_, setup_.url.c_str()); }

// File bytes go to the web-process module, which reads several at once and hands them to
// the page in the order sent. Texts go another way, which would overtake them, so while
// bytes are out texts go through the module too, behind them.
void WebWindow::deliver(const std::string& text) {
  if (!view_) return;
  if (bytesOut_ > 0) {
    runGathered();
    sendText(view_, setup_.appOrigin, text, cancellable_, [this](const std::string& t) { deliverNow(t); });
    return;
  }
  deliverNow(text);
}

void WebWindow::deliverNow(const std::string& text) {
  // Large texts (file bytes) travel as a function argument: the engine then need not
  // parse them as source, which takes longer than the copy. Both ways run in call order.
  if (text.size() >= kArgumentDeliveryMin && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    runGathered();  // what came before goes first
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "text", g_variant_new_take_string(g_strndup(text.data(), text.size())));
    webkit_web_view_call_async_javascript_function(view_, deliverFunctionBody(), -1, g_variant_dict_end(&args),
                                                   kScriptWorld, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  gathered_ += deliverScript(text);
  if (gathered_.size() >= kArgumentDeliveryMin) {
    runGathered();
    return;
  }
  if (!gatheredSource_) gatheredSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, onRunGathered, this, nullptr);
}

void WebWindow::runGathered() {
  if (gatheredSource_) {
    g_source_remove(gatheredSource_);
    gatheredSource_ = 0;
  }
  if (gathered_.empty() || !view_) return;
  webkit_web_view_evaluate_javascript(view_, gathered_.data(), static_cast<gssize>(gathered_.size()), kScriptWorld,
                                      nullptr, nullptr, nullptr, nullptr);
  gathered_.clear();
}

gboolean WebWindow::onRunGathered(gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  self->gatheredSource_ = 0;  // this source ends here
  self->runGathered();
  return G_SOURCE_REMOVE;
}

void WebWindow::deliverBytes(std::uint64_t id, bridge::HeldBytes bytes) {
  if (!view_) return;
  runGathered();  // the texts before them go first
  ++bytesOut_;
  sendBytes(view_, setup_.appOrigin, id, std::move(bytes), cancellable_,
            [this](const std::string& text) { deliverNow(text); }, [this] { --bytesOut_; });
}

void WebWindow::setMinSize(double width, double height) {
  if (!view_) return;
  // A size request on the content is enforced by GTK itself (also for its own resize
  // calls) and becomes the window's minimum-size hint for the window manager.
  gtk_widget_set_size_request(GTK_WIDGET(view_), toPixels(width), toPixels(height));
}

WindowState WebWindow::state() const {
  WindowState s;
  if (!window_) return s;
  GtkWindow* w = GTK_WINDOW(window_);
  s.maximized = maximized_ || gtk_window_is_maximized(w);
  s.fullscreen = fullscreen_;
  if (sizedBySystem() && normalWidth_ > 0) {
    s.width = normalWidth_;
    s.height = normalHeight_;
    s.x = normalX_;
    s.y = normalY_;
  } else {
    gtk_window_get_size(w, &s.width, &s.height);
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    s.x = x;
    s.y = y;
  }
  s.visible = gtk_widget_get_visible(window_);
  s.decorated = gtk_window_get_decorated(w);
  return s;
}

void WebWindow::applyState(const WindowState& s) {
  if (!window_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  // The normal size goes first: it is the size the window manager gives back on
  // un-maximizing, and the one kept if the window stays maximized until it closes.
  if (s.width > 0 && s.height > 0) {
    gtk_window_resize(w, s.width, s.height);
    normalWidth_ = s.width;
    normalHeight_ = s.height;
  }
  if (s.x && s.y) {
    gtk_window_move(w, *s.x, *s.y);
    normalX_ = s.x;
    normalY_ = s.y;
  }
  gtk_window_set_decorated(w, s.decorated);
  if (s.maximized) gtk_window_maximize(w);
  else gtk_window_unmaximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);
  else gtk_window_unfullscreen(w);
  wantVisible_ = s.visible;
  if (gtk_widget_get_realized(window_)) {
    if (s.visible) gtk_widget_show(window_);
    else gtk_widget_hide(window_);
  }
}

bool WebWindow::sizedBySystem() const {
  if (maximized_ || fullscreen_ || !window_) return true;
  // The state can reach GDK (through the window manager's property) before the signal
  // that tells us; a configure event in between must not be taken for the normal size.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return false;
  return gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                      GDK_WINDOW_STATE_TILED);
}

double WebWindow::scaleFactor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

std::string WebWindow::currentUri() const { return view_ ? orEmpty(webkit_web_view_get_uri(view_)) : std::string(); }

void WebWindow::close() {
  if (!window_) return;
  if (setup_.hooks.closeRequested) setup_.hooks.closeRequested(*this);
  gtk_widget_destroy(window_);
}

gboolean WebWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (self->setup_.hooks.closeRequested) self->setup_.hooks.closeRequested(*self);
  return FALSE;  // let it close
}

void WebWindow::onDestroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  self->window_ = nullptr;
  self->bridge_.detachWindow(self->label());
  if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
  if (self->onDestroyed_) self->onDestroyed_();
}

gboolean WebWindow::onWindowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  return FALSE;
}

gboolean WebWindow::onConfigureEvent(GtkWidget*, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (!self->sizedBySystem()) {
    // GTK's own size and position (without the frame), as state() reports them.
    GtkWindow* w = GTK_WINDOW(self->window_);
    gtk_window_get_size(w, &self->normalWidth_, &self->normalHeight_);
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    self->normalX_ = x;
    self->normalY_ = y;
  }
  return FALSE;
}

gboolean WebWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has one window; links that ask for another open nothing.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Navigation actions do not say which frame they are for, responses do: iframes
      // may show device pages of any origin, the top document only the application's.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (bridge::sameOrigin(orEmpty(uri), self->setup_.appOrigin)) return FALSE;
      log::warn(std::string("top-level navigation refused: ") + orEmpty(uri));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void WebWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->gathered_.clear();  // for the page that went
  self->bridge_.onPageReset(self->label());
  const std::string uri = orEmpty(webkit_web_view_get_uri(view));
  if (!bridge::sameOrigin(uri, self->setup_.appOrigin)) {
    // A document that got past the response check (about:blank, data:...): go home.
    log::warn("top document left the application origin (" + uri + "); loading the application again");
    webkit_web_view_load_uri(view, self->setup_.url.c_str());
  }
}

gboolean WebWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    log::warn(std::string("page load failed: ") + orEmpty(uri) + ": " + (error ? error->message : ""));
  return TRUE;  // no error page: it would carry the failed address as its top document
}

void WebWindow::onViewClose(WebKitWebView*, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  // A script's window.close() (an iframe may call top.close()) does not end the
  // application; an automation session closing its browsing context does.
  if (!self->automation_) {
    log::warn("window close requested by a page script: ignored");
    return;
  }
  self->close();
}

void WebWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log::error(reason == WEBKIT_WEB_PROCESS_CRASHED ? "web process crashed" : "web process terminated");
}

void WebWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (!self->view_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const std::string uri = orEmpty(webkit_web_view_get_uri(self->view_));
  if (!bridge::sameOrigin(uri, self->setup_.appOrigin)) {
    log::warn("bridge message from a page outside the application origin dropped: " + uri);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  self->bridge_.onPageMessage(self->label(), uri, text);
  g_free(text);
}

}  // namespace veluna::platform::gtk
