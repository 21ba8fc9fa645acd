#include "platform/gtk/ToolkitLog.h"

#include <cstring>
#include <string>
#include <string_view>

namespace veluna::platform::gtk {
namespace {

std::string_view fieldText(const GLogField& f) {
  if (!f.value) return {};
  if (f.length < 0) return static_cast<const char*>(f.value);
  return {static_cast<const char*>(f.value), static_cast<std::size_t>(f.length)};
}

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view message, domain;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = fieldText(fields[i]);
    else if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = fieldText(fields[i]);
  }
  log::write(levelOf(flags), domain.empty() ? std::string_view("glib") : domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

log::Level levelOf(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

void routeToolkitLogs() {
  static bool installed = false;  // GLib allows one writer per process
  if (installed) return;
  installed = true;
  g_log_set_writer_func(writer, nullptr, nullptr);
}

}  // namespace veluna::platform::gtk
