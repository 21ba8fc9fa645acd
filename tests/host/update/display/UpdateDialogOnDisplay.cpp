// The update question as the user sees it: the real GTK dialog, asked from the update
// worker through the main thread. Needs a display; the e2e stage runs it under Xvfb
// (cmake/40-update.cmake) and keeps a screenshot in <build>/e2e-output/.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../UpdateTestSupport.h"
#include "update/AskOnMainThread.h"
#include "update/Updater.h"
#include "update/UpdaterProgressWindow.h"

namespace veluna::update {
namespace {

using update::testing::ReleaseServer;
using update::testing::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

struct Seen {
  bool found = false;
  int drawnTicks = 0;
  std::string title, text;
  fs::path screenshot;
};

// Finds the question, gives it time to be drawn, takes the screenshot and declines.
gboolean watchForDialog(gpointer p) {
  auto* seen = static_cast<Seen*>(p);
  GList* all = gtk_window_list_toplevels();
  GtkWindow* dialog = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WINDOW(l->data);
  g_list_free(all);
  if (!dialog) return G_SOURCE_CONTINUE;
  if (seen->drawnTicks++ < 5) return G_SOURCE_CONTINUE;
  seen->found = true;
  seen->title = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  seen->text = text ? text : "";
  g_free(text);
  fs::create_directories(seen->screenshot.parent_path());
  std::string cmd = "import -window root '" + seen->screenshot.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "screenshot failed";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  return G_SOURCE_REMOVE;
}

TEST(UpdateDialogOnDisplay, NewReleaseIsAskedAboutAndDeclined) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TempDir site, work;
  ReleaseServer server(site.path);
  const std::string guid = "F252F8EA-9A4C-4E58-9BB7-0184EA326F0C";
  server.routes({{"/api/zpr/update/" + guid + "/linux/x86_64/2026.24.0+27278842238",
                  {{"status", 200},
                   {"body", json{{"version", "2026.25.0+27300000000"},
                                 {"notes", "Faster firmware uploads.\nIP conflicts shown at once."},
                                 {"url", server.base() + "/dl/setup.run"},
                                 {"signature", "unused"}}
                                .dump()}}}});
  UpdateSettings settings = defaultUpdateSettings(*app::AppContext::create());
  settings.caFile = server.cert().string();
  settings.endpoints = {endpointFor(server.base(), guid)};
  settings.workRoot = work.path;

  Seen seen;
  const char* out = std::getenv("VE_LUNA_E2E_OUT");
  seen.screenshot = fs::path(out ? out : VE_LUNA_BINARY_DIR "/e2e-output") / "update-dialog.png";
  g_timeout_add(50, watchForDialog, &seen);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<UpdaterEvent> events;
  bool exited = false;
  auto done = startInBackground(settings, askOnMainThread([] { return nullptr; }),
                                [&](const UpdaterEvent& e) { events.push_back(e); }, [&] { exited = true; });
  std::thread waiter([&] {
    done.wait();
    platform::postToMain([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  waiter.join();
  g_main_loop_unref(loop);

  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, "A new version of VE-LUNA is available! ");
  EXPECT_EQ(seen.text,
            "VE-LUNA 2026.25.0+27300000000 is now available -- you have 2026.24.0+27278842238.\n\n"
            "Would you like to install it now?\n\nRelease Notes:\nFaster firmware uploads.\nIP conflicts shown at once.");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(events[0]));
  EXPECT_FALSE(exited);
  for (auto& r : server.requests()) EXPECT_NE(r["path"], "/dl/setup.run");
  EXPECT_TRUE(fs::exists(seen.screenshot));
}

// The progress window of an accepted update, fed from a worker thread: what it shows,
// its Cancel, and that it is gone once the task lets go of it.
struct ProgressSeen {
  GtkWidget* window = nullptr;
  std::vector<std::string> labels;
  double fraction = -1;
  GtkWidget* button = nullptr;
};

void collect(GtkWidget* w, ProgressSeen& seen) {
  if (GTK_IS_LABEL(w)) seen.labels.push_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_PROGRESS_BAR(w)) seen.fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w));
  if (GTK_IS_BUTTON(w)) {
    seen.button = w;
    return;  // its label is the button's
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) collect(GTK_WIDGET(l->data), seen);
    g_list_free(children);
  }
}

ProgressSeen findProgressWindow() {
  ProgressSeen seen;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && gtk_window_get_title(GTK_WINDOW(l->data)) &&
        std::string(gtk_window_get_title(GTK_WINDOW(l->data))) == kProgressTitle)
      seen.window = GTK_WIDGET(l->data);
  g_list_free(all);
  if (seen.window) collect(seen.window, seen);
  return seen;
}

// Runs the main loop until ready() or 10 s.
bool spinUntil(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void spinFor(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(UpdateDialogOnDisplay, TheProgressWindowShowsTheDownloadAndItsCancel) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  std::unique_ptr<ProgressView> view;
  std::thread worker([&] {
    view = showProgressWindow([] { return nullptr; })(progressHeading("VE-LUNA", "2026.25.0+27300000000"));
    view->show(downloadStatus(1000000, 4000000), downloadFraction(1000000, 4000000));
    view->show(downloadStatus(1500000, 4000000), downloadFraction(1500000, 4000000));
  });
  worker.join();
  ProgressSeen seen;
  ASSERT_TRUE(spinUntil([&] {
    seen = findProgressWindow();
    return seen.window && seen.fraction > 0.3;
  }));
  EXPECT_EQ(seen.labels, (std::vector<std::string>{"Downloading VE-LUNA 2026.25.0+27300000000", "1.5 MB of 4.0 MB (37 %)"}));
  EXPECT_DOUBLE_EQ(seen.fraction, 0.375);
  ASSERT_TRUE(seen.button);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(seen.button)), "Cancel");
  const char* out = std::getenv("VE_LUNA_E2E_OUT");
  const fs::path shot = fs::path(out ? out : VE_LUNA_BINARY_DIR "/e2e-output") / "update-progress.png";
  fs::create_directories(shot.parent_path());
  spinFor(std::chrono::milliseconds(300));  // a moment to be drawn
  EXPECT_EQ(std::system(("import -window root '" + shot.string() + "' >/dev/null 2>&1").c_str()), 0);

  EXPECT_FALSE(view->cancelled());
  gtk_button_clicked(GTK_BUTTON(seen.button));
  EXPECT_TRUE(view->cancelled());
  seen = findProgressWindow();
  EXPECT_EQ(seen.labels.back(), "Cancelling");
  EXPECT_FALSE(gtk_widget_get_sensitive(seen.button));
  // A report that still arrives does not undo what the cancel shows.
  view->show(downloadStatus(2000000, 4000000), downloadFraction(2000000, 4000000));
  spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(findProgressWindow().labels.back(), "Cancelling");
  view.reset();
  EXPECT_TRUE(spinUntil([] { return findProgressWindow().window == nullptr; }));
}

}  // namespace
}  // namespace veluna::update
