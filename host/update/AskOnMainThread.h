#pragma once
// The production dialog for the update task. Inline on purpose: only the application
// links the platform layer, so the module's own library must not need it.
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/Window.h"
#include "update/Updater.h"

namespace veluna::update {

// platform::askYesNo on the main thread (posted there), modal to the window that
// mainWindow() gives at that moment (none: no parent). The update worker waits for it.
inline AskFn askOnMainThread(std::function<platform::Window*()> mainWindow) {
  return [mainWindow = std::move(mainWindow)](const std::string& title, const std::string& message) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    platform::postToMain([answer, mainWindow, title, message] {
      answer->set_value(platform::askYesNo(mainWindow ? mainWindow() : nullptr, title, message));
    });
    return result.get();
  };
}

}  // namespace veluna::update
