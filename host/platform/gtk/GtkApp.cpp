// The GTK backend of platform::Application, with WebDriver automation for tests.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/Bridge.h"
#include "log/Log.h"
#include "platform/Application.h"
#include "platform/gtk/EngineSettings.h"
#include "platform/gtk/ToolkitLog.h"
#include "platform/gtk/WebExtension.h"
#include "platform/gtk/WebWindow.h"

namespace veluna::platform {
namespace gtk {
namespace {

// WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set. Only tests ask
// for automation, and they say so with VE_LUNA_AUTOMATION=1; otherwise the inspector
// server address is removed before WebKit can open it.
bool automationRequested() {
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  const char* wanted = std::getenv("VE_LUNA_AUTOMATION");
  const bool yes = inspector && *inspector && wanted && std::string(wanted) == "1";
  if (!yes) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  return yes;
}

// Under automation the window paints through the compositor so that WebDriver's screenshot
// answers (EngineSettings.h). A benchmark that times painting in the window as users run
// it, and takes no screenshot, asks for the shipped settings with
// VE_LUNA_AUTOMATION_SCREENSHOTS=0.
bool screenshotsWanted(bool automation) {
  const char* v = std::getenv("VE_LUNA_AUTOMATION_SCREENSHOTS");
  return automation && !(v && std::string(v) == "0");
}

class GtkApp final : public Application {
 public:
  GtkApp(std::string name, unsigned major, unsigned minor, unsigned patch, bool automation, bool screenshots)
      : name_(std::move(name)), major_(major), minor_(minor), patch_(patch), automation_(automation),
        screenshots_(screenshots) {
    context_ = newWebContext(keptSettingsFor(screenshots_));
    loadWebExtension(context_);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(onAutomationStarted), this);
    }
  }

  ~GtkApp() override { g_object_unref(context_); }
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  // The view starts loading at once: WebKit's web process starts while the rest of the
  // host starts and the loop shows the window.
  void openWindow(WindowSetup setup, bridge::Bridge& bridge) override {
    ++open_;
    auto window = std::make_unique<WebWindow>(std::move(setup), bridge, context_, automation_, screenshots_, [this] { windowGone(); });
    window->load();
    pending_.push_back(window.get());
    windows_.push_back(std::move(window));
  }

  void run() override {
    // The windows open once the loop runs.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
          static_cast<GtkApp*>(p)->openPending();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
  }

 private:
  void openPending() {
    for (WebWindow* window : pending_) window->open();
    pending_.clear();
  }

  void windowGone() {
    if (--open_ == 0) gtk_main_quit();
  }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->name_.c_str());
    webkit_application_info_set_version(info, self->major_, self->minor_, self->patch_);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), self);
    log::debug("automation session started");
  }

  // The session drives the one main window; it gets no other.
  static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    for (auto& w : self->windows_)
      if (w->label() == "main" && w->webView() && w->gtkWindow()) return w->webView();
    return nullptr;
  }

  std::string name_;
  unsigned major_, minor_, patch_;
  bool automation_;
  bool screenshots_;
  WebKitWebContext* context_ = nullptr;
  std::vector<WebWindow*> pending_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  int open_ = 0;
};

}  // namespace
}  // namespace gtk

Result<std::unique_ptr<Application>> Application::create(const app::AppContext& context) {
  gtk::routeToolkitLogs();
  const bool automation = gtk::automationRequested();
  g_set_prgname(context.productName.c_str());
  g_set_application_name(context.productName.c_str());
  const bool screenshots = gtk::screenshotsWanted(automation);
  gtk::applyProcessSettings(gtk::keptSettingsFor(screenshots));
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  std::unique_ptr<Application> app = std::make_unique<gtk::GtkApp>(
      context.productName, static_cast<unsigned>(context.version.major), static_cast<unsigned>(context.version.minor),
      static_cast<unsigned>(context.version.patch), automation, screenshots);
  return app;
}

}  // namespace veluna::platform
