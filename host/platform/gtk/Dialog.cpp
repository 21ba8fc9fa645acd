// askYesNo: a native modal question.
#include <gtk/gtk.h>

#include "platform/Window.h"
#include "platform/gtk/WebWindow.h"

namespace veluna::platform {

bool askYesNo(Window* parent, const std::string& title, const std::string& message) {
  GtkWindow* owner = nullptr;
  if (auto* w = dynamic_cast<gtk::WebWindow*>(parent)) owner = w->gtkWindow();
  GtkWidget* dialog = gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_YES;
}

}  // namespace veluna::platform
