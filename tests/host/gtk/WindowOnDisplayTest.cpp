// The real GTK window and dialog. They need a display: without one (the sanitizer unit
// run) they are skipped; the e2e stage runs them under Xvfb (cmake/90-e2e.cmake).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/AppContext.h"
#include "bridge/Bridge.h"
#include "platform/Window.h"
#include "platform/gtk/WebExtension.h"
#include "platform/gtk/WebWindow.h"

namespace veluna::platform {
namespace {

class WindowOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    extension_ = gtk::loadWebExtension(webkit_web_context_get_default());
    bridge::BridgeConfig config;
    config.appOrigin = "http://localhost:1";
    bridge_ = std::make_unique<bridge::Bridge>(config);
    WindowSetup setup;
    setup.config = app::AppContext::create()->mainWindow;
    setup.url = "about:blank";
    setup.appOrigin = config.appOrigin;
    window_ = std::make_unique<gtk::WebWindow>(setup, *bridge_, webkit_web_context_get_default(), false, false, nullptr);
    gtk_widget_show_all(GTK_WIDGET(window_->gtkWindow()));
    settle();
  }

  // Lets GTK and the X server exchange what is pending (configure requests and events).
  static void settle() {
    for (int round = 0; round < 20; ++round) {
      gdk_display_sync(gdk_display_get_default());
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      g_usleep(10000);
    }
  }

  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<gtk::WebWindow> window_;
  bool extension_ = false;
};

TEST_F(WindowOnDisplay, OpensWithTheConfiguredTitleAndSize) {
  GtkWindow* w = window_->gtkWindow();
  EXPECT_STREQ(gtk_window_get_title(w), "VE-LUNA");
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));
  const WindowState s = window_->state();
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.height, 600);
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.fullscreen);
}

TEST_F(WindowOnDisplay, CannotBeMadeSmallerThanTheMinimumSize) {
  GtkWindow* w = window_->gtkWindow();
  gtk_window_resize(w, 500, 400);
  settle();
  ASSERT_EQ(window_->state().width, 500) << "without a minimum the window does shrink";
  window_->setMinSize(800, 600);
  settle();
  EXPECT_GE(window_->state().width, 800);
  EXPECT_GE(window_->state().height, 600);
  gtk_window_resize(w, 400, 300);
  settle();
  EXPECT_GE(window_->state().width, 800);
  EXPECT_GE(window_->state().height, 600);
  gtk_window_resize(w, 1000, 700);
  settle();
  EXPECT_EQ(window_->state().width, 1000);
  EXPECT_EQ(window_->state().height, 700);
}

TEST_F(WindowOnDisplay, AppliedStateReadsBack) {
  WindowState s;
  s.width = 900;
  s.height = 650;
  s.x = 40;
  s.y = 30;
  s.decorated = false;
  window_->applyState(s);
  settle();
  const WindowState got = window_->state();
  EXPECT_EQ(got.width, 900);
  EXPECT_EQ(got.height, 650);
  ASSERT_TRUE(got.x && got.y);
  EXPECT_EQ(*got.x, 40);
  EXPECT_EQ(*got.y, 30);
  EXPECT_FALSE(got.decorated);
}

// What a window manager sends when it maximizes or restores the window (Xvfb has none).
void sendState(GtkWindow* w, GdkWindowState state) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
  event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
  event->window_state.new_window_state = state;
  gtk_widget_event(GTK_WIDGET(w), event);
  gdk_event_free(event);
}

// A maximized window reports its normal size and the flag, so that after a restart
// un-maximizing gives that size back instead of the screen's.
TEST_F(WindowOnDisplay, AMaximizedWindowKeepsItsNormalSize) {
  GtkWindow* w = window_->gtkWindow();
  gtk_window_resize(w, 1000, 700);
  settle();
  ASSERT_EQ(window_->state().width, 1000);
  const WindowState normal = window_->state();

  sendState(w, GDK_WINDOW_STATE_MAXIMIZED);
  gtk_window_resize(w, 1280, 780);  // the screen, as the window manager would make it
  settle();
  ASSERT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(w)), 1280) << "the window did take the screen";
  WindowState got = window_->state();
  EXPECT_TRUE(got.maximized);
  EXPECT_EQ(got.width, 1000);
  EXPECT_EQ(got.height, 700);
  EXPECT_EQ(got.x, normal.x);
  EXPECT_EQ(got.y, normal.y);

  // Restored, it follows its own size again.
  sendState(w, GdkWindowState(0));
  gtk_window_resize(w, 900, 650);
  settle();
  got = window_->state();
  EXPECT_FALSE(got.maximized);
  EXPECT_EQ(got.width, 900);
  EXPECT_EQ(got.height, 650);

  // A record that says maximized applies its normal size first: that is what the window
  // reports (and the window manager gives back) while it is maximized.
  WindowState saved = normal;
  saved.maximized = true;
  window_->applyState(saved);
  sendState(w, GDK_WINDOW_STATE_MAXIMIZED);
  gtk_window_resize(w, 1280, 780);
  settle();
  got = window_->state();
  EXPECT_TRUE(got.maximized);
  EXPECT_EQ(got.width, 1000);
  EXPECT_EQ(got.height, 700);
}

// Runs a main-world script of the page and returns its result as text.
std::string pageEval(WebKitWebView* view, const char* script) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* o = static_cast<Out*>(p);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) {
          gchar* s = jsc_value_to_string(v);
          o->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          o->text = std::string("ERROR ") + error->message;
          g_error_free(error);
        }
        o->done = true;
      },
      &out);
  for (int i = 0; i < 2000 && !out.done; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  }
  return out.text;
}

TEST_F(WindowOnDisplay, DeliveredTextsReachTheMainWorldUnchangedAndInOrder) {
  WebKitWebView* view = window_->webView();
  webkit_web_view_load_html(view,
                            "<!doctype html><script>window.got = [];"
                            "document.addEventListener('veluna:message', (e) => got.push(e.detail));</script>",
                            "http://localhost:1/");
  for (int i = 0; i < 2000 && pageEval(view, "String(Array.isArray(window.got))") != "true"; ++i) g_usleep(2000);

  const std::string tricky = "\"quote\" \\ </script><!-- \u2028\u2029 \n\r\t \U0001D11E '`${x}`'";
  std::string big;  // over the size that switches to argument delivery
  while (big.size() < 300 * 1024) big += tricky;
  std::string badUtf8 = big + "\xff\xc3";
  std::string badExpected = big + "\uFFFD\uFFFD";
  std::vector<std::string> sent = {"{\"id\":1}", big, tricky, badUtf8, "", big + "x", "last"};
  std::vector<std::string> expected = {"{\"id\":1}", big, tricky, badExpected, "", big + "x", "last"};
  // A run of small ones, as a flood of reports gives, past the size at which the gathered
  // scripts run before the main loop is idle again.
  for (int i = 0; i < 400; ++i) {
    sent.push_back("report " + std::to_string(i) + " " + std::string(300, 'r'));
    expected.push_back(sent.back());
  }
  for (const auto& text : sent) window_->deliver(text);

  std::string got;
  for (int i = 0; i < 2000; ++i) {
    got = pageEval(view, "JSON.stringify(got)");
    if (got.rfind("ERROR", 0) != 0 && nlohmann::json::parse(got).size() >= expected.size()) break;
    g_usleep(2000);
  }
  const auto arrived = nlohmann::json::parse(got).get<std::vector<std::string>>();
  ASSERT_EQ(arrived.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(arrived[i] == expected[i]) << "message " << i;
}

// File bytes reach the top document's own world as a Uint8Array, through the module
// in the web process, and only while the top document is the application's.
TEST_F(WindowOnDisplay, FileBytesReachTheApplicationPageAsTheyAre) {
  ASSERT_TRUE(extension_);
  WebKitWebView* view = window_->webView();
  bridge_->attachWindow(
      window_.get(), [this](const std::string& text) { window_->deliver(text); },
      [this](std::uint64_t id, bridge::HeldBytes bytes) { window_->deliverBytes(id, std::move(bytes)); });
  const char* page =
      "<!doctype html><script>window.got = [];"
      "document.addEventListener('veluna:bytes', (e) => { const a = e.detail.bytes; let sum = 0;"
      "  for (const x of a) sum = (sum * 31 + x) >>> 0;"
      "  got.push(e.detail.id + ':' + (a instanceof Uint8Array) + ':' + a.length + ':' + sum); });"
      "document.addEventListener('veluna:message', (e) => got.push(String(e.detail).slice(0, 40)));</script>";
  webkit_web_view_load_html(view, page, "http://localhost:1/");
  for (int i = 0; i < 2000 && pageEval(view, "String(Array.isArray(window.got))") != "true"; ++i) g_usleep(2000);

  std::string bytes;
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xff);
  const auto file = std::filesystem::temp_directory_path() / ("file-bytes-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << bytes;
  std::uint32_t sum = 0;
  for (unsigned char c : bytes) sum = sum * 31 + c;

  auto got = [&](std::size_t n) {
    std::vector<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
      seen = nlohmann::json::parse(pageEval(view, "JSON.stringify(got)")).get<std::vector<std::string>>();
      if (seen.size() >= n) break;
      g_usleep(2000);
    }
    return seen;
  };
  bridge_->onPageMessage("main", "http://localhost:1/",
                         nlohmann::json{{"id", 7}, {"module", "fs"}, {"op", "readFile"}, {"args", {{"path", file.string()}}}}.dump());
  bridge_->onPageMessage("main", "http://localhost:1/", R"({"id":8,"module":"app","op":"getAppName"})");
  auto seen = got(2);
  ASSERT_EQ(seen.size(), 2u);
  std::sort(seen.begin(), seen.end());  // two calls at once: either may finish first
  EXPECT_EQ(seen[0], "7:true:" + std::to_string(bytes.size()) + ":" + std::to_string(sum));
  EXPECT_EQ(seen[1].rfind(R"({"kind":"answer","id":8,)", 0), 0u) << seen[1];

  // Bytes and texts handed over one after the other arrive in that order, also when large
  // files, which the module reads on its workers, are out at once with small ones.
  pageEval(view, "got.length = 0; 'ok'");
  std::vector<std::string> expected;
  for (int round = 0; round < 4; ++round) {
    const std::size_t n = round % 2 ? 3 : (round + 2) * 1024 * 1024 + 5;
    auto data = std::make_unique<char[]>(n);
    std::uint32_t roundSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      data[i] = static_cast<char>((i * 7 + round) & 0xff);
      roundSum = roundSum * 31 + static_cast<unsigned char>(data[i]);
    }
    window_->deliverBytes(10 + round, bridge::HeldBytes{std::move(data), n});
    window_->deliver("after " + std::to_string(round));
    expected.push_back(std::to_string(10 + round) + ":true:" + std::to_string(n) + ":" + std::to_string(roundSum));
    expected.push_back("after " + std::to_string(round));
  }
  EXPECT_EQ(got(expected.size()), expected);

  // A top document of another origin than the one the bytes are for is handed nothing.
  pageEval(view, "got.length = 0; 'ok'");
  bool fellBack = false;
  gtk::sendBytes(view, "http://localhost:2", 9, bridge::HeldBytes{std::make_unique<char[]>(3), 3}, nullptr,
                 [&](const std::string&) { fellBack = true; });
  window_->deliver("marker");
  EXPECT_EQ(got(1), std::vector<std::string>{"marker"});
  for (int i = 0; i < 50; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  }
  EXPECT_EQ(got(1), std::vector<std::string>{"marker"});
  EXPECT_FALSE(fellBack) << "a refusal is not a reason to send the bytes another way";
  std::filesystem::remove(file);
}

struct DialogSeen {
  bool found = false;
  bool modal = false;
  GtkWindow* parent = nullptr;
  std::string title, text;
  int respond = GTK_RESPONSE_YES;
};

// Finds the open question, notes what it looks like and answers it.
gboolean answerDialog(gpointer p) {
  auto* seen = static_cast<DialogSeen*>(p);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkWindow* d = GTK_WINDOW(l->data);
    seen->found = true;
    seen->modal = gtk_window_get_modal(d);
    seen->parent = gtk_window_get_transient_for(d);
    seen->title = gtk_window_get_title(d) ? gtk_window_get_title(d) : "";
    gchar* text = nullptr;
    g_object_get(d, "text", &text, nullptr);
    seen->text = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(d), seen->respond);
    g_list_free(all);
    return G_SOURCE_REMOVE;
  }
  g_list_free(all);
  return G_SOURCE_CONTINUE;  // not shown yet
}

TEST_F(WindowOnDisplay, AskYesNoIsAModalQuestionOfTheMainWindow) {
  const struct {
    int response;
    bool answer;
  } cases[] = {{GTK_RESPONSE_YES, true}, {GTK_RESPONSE_NO, false}, {GTK_RESPONSE_DELETE_EVENT, false}};
  for (const auto& c : cases) {
    DialogSeen seen;
    seen.respond = c.response;
    g_timeout_add(20, answerDialog, &seen);
    const bool answer = askYesNo(window_.get(), "VE-LUNA", "A new version is available.\nInstall it now?");
    EXPECT_EQ(answer, c.answer) << c.response;
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.parent, window_->gtkWindow());
    EXPECT_EQ(seen.title, "VE-LUNA");
    EXPECT_EQ(seen.text, "A new version is available.\nInstall it now?");
  }
}

TEST_F(WindowOnDisplay, AskYesNoWithoutAWindowStillAsks) {
  DialogSeen seen;
  g_timeout_add(20, answerDialog, &seen);
  EXPECT_TRUE(askYesNo(nullptr, "VE-LUNA", "question"));
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.parent, nullptr);
}

}  // namespace
}  // namespace veluna::platform
