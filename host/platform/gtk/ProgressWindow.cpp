// openProgressWindow: a GtkWindow with a heading, a bar, a status line and Cancel.
#include "platform/ProgressWindow.h"

#include <gtk/gtk.h>

#include "platform/PostedProgressWindow.h"
#include "platform/gtk/WebWindow.h"

namespace veluna::platform {
namespace {

// The window's widgets, touched on the main thread only.
struct Shared : ProgressFeed {
  std::string cancelling;
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* button = nullptr;

  static void open(const std::shared_ptr<Shared>& s, Window* parent, const ProgressTexts& texts);
  static void show(Shared& s, const std::string& status, std::optional<double> fraction);
  static void close(Shared& s) {
    if (s.window) gtk_widget_destroy(s.window);
    s.window = nullptr;
  }
};

void cancel(Shared& s) {
  if (s.cancelled.exchange(true)) return;
  gtk_widget_set_sensitive(s.button, FALSE);
  gtk_label_set_text(GTK_LABEL(s.status), s.cancelling.c_str());
}

void Shared::open(const std::shared_ptr<Shared>& s, Window* parent, const ProgressTexts& texts) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), texts.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);
  gtk_container_set_border_width(GTK_CONTAINER(window), 16);
  if (auto* owner = dynamic_cast<gtk::WebWindow*>(parent); owner && owner->gtkWindow()) {
    gtk_window_set_transient_for(GTK_WINDOW(window), owner->gtkWindow());
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  GtkWidget* heading = gtk_label_new(texts.heading.c_str());
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_label_set_ellipsize(GTK_LABEL(heading), PANGO_ELLIPSIZE_END);
  s->bar = gtk_progress_bar_new();
  s->status = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(s->status), 0);
  s->button = gtk_button_new_with_label(texts.cancel.c_str());
  gtk_widget_set_halign(s->button, GTK_ALIGN_END);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), s->bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), s->status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), s->button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // Each handler holds the shared state for as long as the window exists.
  auto hold = [&s] { return static_cast<gpointer>(new std::shared_ptr<Shared>(s)); };
  auto release = [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(p); };
  g_signal_connect_data(s->button, "clicked",
                        G_CALLBACK(+[](GtkButton*, gpointer p) { cancel(**static_cast<std::shared_ptr<Shared>*>(p)); }),
                        hold(), release, GConnectFlags(0));
  // Closing the window is a cancel too; it stays until the task has stopped and closes it.
  g_signal_connect_data(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                          cancel(**static_cast<std::shared_ptr<Shared>*>(p));
                          return TRUE;
                        }),
                        hold(), release, GConnectFlags(0));
  s->cancelling = texts.cancelling;
  s->window = window;
  gtk_widget_show_all(window);
}

void Shared::show(Shared& s, const std::string& status, std::optional<double> fraction) {
  if (!s.window) return;
  gtk_label_set_text(GTK_LABEL(s.status), status.c_str());
  if (fraction)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(s.bar), *fraction);
  else
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(s.bar));
}

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(std::function<Window*()> parent, ProgressTexts texts) {
  return std::make_unique<PostedProgressWindow<Shared>>(std::move(parent), std::move(texts));
}

}  // namespace veluna::platform
