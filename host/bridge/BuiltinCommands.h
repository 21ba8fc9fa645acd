#pragma once
// Commands the host registers with the bridge at start-up.
#include "bridge/Command.h"

namespace veluna::bridge {

// "plugin:log|log": { level 1..5, message, location, file, line, keyValues }. Writes the
// page's record through veluna::log::write with the location as target ("webview" when
// null) and answers null; a level outside 1..5 or a message that is not text is an
// argument error and logs nothing.
CommandHandler makeLogCommand();

// A command that never answers while the process runs, holding no thread: the stand-in
// for mdns_browse until discovery is wired.
CommandHandler pendingStub();

}  // namespace veluna::bridge
