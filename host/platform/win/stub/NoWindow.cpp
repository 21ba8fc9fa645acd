// Stands in for the WebView2 window backend while a build has none: the application
// starts, finds no window system and says so.
#include "platform/Application.h"
#include "platform/ProgressWindow.h"
#include "platform/SaveDialog.h"
#include "platform/Window.h"

namespace veluna::platform {

Result<std::unique_ptr<Application>> Application::create(const app::AppContext&) {
  return Error{"this build has no window backend"};
}

void postToMain(std::function<void()>) {}

bool askYesNo(Window*, const std::string&, const std::string&) { return false; }

std::optional<std::filesystem::path> askSavePath(Window*, const SaveRequest&) { return std::nullopt; }

std::unique_ptr<ProgressWindow> openProgressWindow(std::function<Window*()>, ProgressTexts) { return nullptr; }

}  // namespace veluna::platform
