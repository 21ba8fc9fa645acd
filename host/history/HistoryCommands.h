#pragma once
// The page's commands on the update history, registered as "plugin:history|{name}":
//   record  { event }                      -> the line as stored (time added)
//   device  { serial, host, limit = 20 }   -> that device's latest events, newest first
//   span    { from, to, run }              -> { events } oldest first: time from <= t < to
//                                             (milliseconds since 1970, each optional) and,
//                                             when run is given, of that run only
//   latest  {}                             -> { devices: the last event of each device,
//                                               lastRun: the run of the newest event or null }
// Any thread; each call reads the files afresh, so every window sees what is stored.
#include <memory>

#include "bridge/Command.h"
#include "history/UpdateHistory.h"

namespace veluna::history {

constexpr int kDefaultDeviceEvents = 20;
constexpr int kMaxDeviceEvents = 1000;

bridge::CommandHandler recordCommand(std::shared_ptr<UpdateHistory> history);
bridge::CommandHandler deviceCommand(std::shared_ptr<UpdateHistory> history);
bridge::CommandHandler spanCommand(std::shared_ptr<UpdateHistory> history);
bridge::CommandHandler latestCommand(std::shared_ptr<UpdateHistory> history);

}  // namespace veluna::history
