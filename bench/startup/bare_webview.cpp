// The reference: a bare WebKitGTK window loading one address, nothing else. Prints
// "loaded" at the load-finished event, and "started" when the page logs "App Started":
// the page sends its log records as 'veluna:call' events on the document whether
// anyone answers or not, so a listener there sees the same moment the application's
// log does.
//   bench_startup_bare URL [SETTING ...]
//   bench_startup_bare --list       (the settings' names, "*" after those the application keeps)
// With SETTING names (platform/gtk/EngineSettings.h; "kept" for the application's own
// set) the window has those engine settings and no others; without, WebKit's defaults.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/EngineSettings.h"

static void say(const char* what) {
  std::puts(what);
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [SETTING ...]\n", argv[0]);
    return 2;
  }
  namespace gtk = veluna::platform::gtk;
  if (std::strcmp(argv[1], "--list") == 0) {
    for (const gtk::EngineSetting& s : gtk::engineSettings()) std::printf("%s%s\n", s.name, s.kept ? "*" : "");
    return 0;
  }
  const std::vector<std::string> names(argv + 2, argv + argc);
  const gtk::SettingChosen chosen = [&names](const gtk::EngineSetting& s) {
    for (const std::string& n : names)
      if (n == s.name || (n == "kept" && s.kept)) return true;
    return false;
  };
  for (const std::string& n : names) {
    bool known = n == "kept";
    for (const gtk::EngineSetting& s : gtk::engineSettings()) known = known || n == s.name;
    if (!known) {
      std::fprintf(stderr, "unknown engine setting: %s\n", n.c_str());
      return 2;
    }
  }
  if (!names.empty()) gtk::applyProcessSettings(chosen);
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { say("started"); }), nullptr);
  WebKitUserScript* probe = webkit_user_script_new(
      "document.addEventListener('veluna:call', (e) => {"
      "  if (typeof e.detail === 'string' && e.detail.includes('App Started'))"
      "    window.webkit.messageHandlers.bench.postMessage('');"
      "});",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = nullptr;
  if (names.empty()) {
    view = webkit_web_view_new_with_user_content_manager(content);
  } else {
    WebKitWebContext* context = gtk::newWebContext(chosen);
    WebKitSettings* settings = gtk::newViewSettings(chosen);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "settings", settings, nullptr));
    g_object_unref(settings);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) say("loaded");
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
