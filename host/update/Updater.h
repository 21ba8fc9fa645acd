#pragma once
// The self-update: release check, dialog, verified download, installer start.
//
//   auto settings = update::defaultUpdateSettings(appContext);
//   settings.appArgs = {argv + 1, argv + argc};
//   // ZPR_UPDATE_CHANNEL: rewrite every settings.endpoints[i] onto settings.prereleaseBaseUrl
//   update::startInBackground(settings, update::askOnMainThread(getMainWindow)  // AskOnMainThread.h, onEvent, exitNow);
//
// The check runs on a worker thread of its own; the hooks are called on that thread.
#include <functional>
#include <future>
#include <string>

#include "update/UpdateSettings.h"
#include "update/UpdaterEvent.h"
#include "update/UpdaterProgress.h"

namespace veluna::update {

// The yes/no dialog: (title, message) -> accepted. May block until the user answers.
using AskFn = std::function<bool(const std::string& title, const std::string& message)>;
using EventFn = std::function<void(const UpdaterEvent&)>;
// Ends the application at once, after the installer has been started.
using ExitFn = std::function<void()>;

struct UpdateDialog {
  std::string title;
  std::string message;
};
UpdateDialog dialogTexts(const std::string& productName, const std::string& newVersion,
                         const std::string& currentVersion, const std::string& notes);

// When the user refused the installation's password request: asks whether to try again.
UpdateDialog refusedDialogTexts(const std::string& productName, const std::string& newVersion,
                                const std::string& currentVersion);

// One whole check on the calling thread. Returns when it has ended (or the installer has
// been started and exit called). Once the user has accepted, showProgress (when given)
// opens the progress window: fed by every downloaded chunk, then the signature check,
// and closed before the installer starts; its Cancel ends the check with UpdateCancelled,
// the running version kept and no file left.
void runUpdateCheck(const UpdateSettings& settings, const AskFn& ask, const EventFn& onEvent, const ExitFn& exit,
                    const ShowProgressFn& showProgress = {});

// runUpdateCheck on a detached worker thread; the future is ready once it has ended.
std::shared_future<void> startInBackground(UpdateSettings settings, AskFn ask, EventFn onEvent, ExitFn exit,
                                           ShowProgressFn showProgress = {});

}  // namespace veluna::update
