#pragma once
// What every platform's progress window shares (ProgressWindow.h): made, fed and closed
// from the task's thread through postToMain, with the latest status waiting so that a
// fast task posts at most one update at a time. A platform gives the window's state as
// Ui, a type derived from ProgressFeed with, each run on the main thread:
//   static void open(const std::shared_ptr<Ui>&, Window* parent, const ProgressTexts&);
//   static void show(Ui&, const std::string& status, std::optional<double> fraction);
//   static void close(Ui&);
// and sets `cancelled` from its Cancel button.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/ProgressWindow.h"

namespace veluna::platform {

class ProgressFeed {
 public:
  std::atomic<bool> cancelled{false};

  // True when the caller must post a take(): none is on its way.
  bool offer(const std::string& status, std::optional<double> fraction) {
    std::lock_guard lock(mutex_);
    status_ = status;
    fraction_ = fraction;
    if (posted_) return false;
    posted_ = true;
    return true;
  }
  std::pair<std::string, std::optional<double>> take() {
    std::lock_guard lock(mutex_);
    posted_ = false;
    return {std::move(status_), fraction_};
  }

 private:
  std::mutex mutex_;
  std::string status_;
  std::optional<double> fraction_;
  bool posted_ = false;
};

template <typename Ui>
class PostedProgressWindow final : public ProgressWindow {
 public:
  PostedProgressWindow(std::function<Window*()> parent, ProgressTexts texts) : ui_(std::make_shared<Ui>()) {
    postToMain([ui = ui_, parent = std::move(parent), texts = std::move(texts)] {
      Ui::open(ui, parent ? parent() : nullptr, texts);
    });
  }
  ~PostedProgressWindow() override {
    postToMain([ui = ui_] { Ui::close(*ui); });
  }
  PostedProgressWindow(const PostedProgressWindow&) = delete;
  PostedProgressWindow& operator=(const PostedProgressWindow&) = delete;

  void show(const std::string& status, std::optional<double> fraction) override {
    if (!ui_->offer(status, fraction)) return;
    postToMain([ui = ui_] {
      auto [text, part] = ui->take();
      // Once cancelled the window says so, whatever reports still arrive.
      if (!ui->cancelled) Ui::show(*ui, text, part);
    });
  }
  bool cancelled() const override { return ui_->cancelled; }

 private:
  std::shared_ptr<Ui> ui_;
};

}  // namespace veluna::platform
