#pragma once
// GLib, GTK and WebKit log records into the process log. Main thread, start-up.
#include <glib.h>

#include "log/Log.h"

namespace veluna::platform::gtk {

log::Level levelOf(GLogLevelFlags flags);
// Installs the GLib structured-log writer; records keep their log domain as target.
void routeToolkitLogs();

}  // namespace veluna::platform::gtk
