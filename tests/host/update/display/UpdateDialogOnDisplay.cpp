// The update question as the user sees it: the real GTK dialog, asked from the update
// worker through the main thread. Needs a display; the e2e stage runs it under Xvfb
// (cmake/40-update.cmake) and keeps a screenshot in <build>/e2e-output/.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "../UpdateTestSupport.h"
#include "update/AskOnMainThread.h"
#include "update/Updater.h"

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

}  // namespace
}  // namespace veluna::update
