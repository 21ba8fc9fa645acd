#pragma once
// The production progress view for the update task: the platform's progress window.
// Inline on purpose, as AskOnMainThread.h: only the application links the platform layer.
#include <functional>
#include <memory>
#include <string>

#include "platform/ProgressWindow.h"
#include "update/UpdaterProgress.h"

namespace veluna::update {

inline ShowProgressFn showProgressWindow(std::function<platform::Window*()> mainWindow) {
  struct View final : ProgressView {
    explicit View(std::unique_ptr<platform::ProgressWindow> w) : window(std::move(w)) {}
    void show(const std::string& status, std::optional<double> fraction) override { window->show(status, fraction); }
    bool cancelled() const override { return window->cancelled(); }
    std::unique_ptr<platform::ProgressWindow> window;
  };
  return [mainWindow = std::move(mainWindow)](const std::string& heading) -> std::unique_ptr<ProgressView> {
    auto window = platform::openProgressWindow(mainWindow, {kProgressTitle, heading, kProgressCancel, kProgressCancelling});
    if (!window) return nullptr;
    return std::make_unique<View>(std::move(window));
  };
}

}  // namespace veluna::update
