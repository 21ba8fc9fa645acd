#pragma once
// What the application does when one of the web view runtime's processes fails, and when
// it stops trying. Pure: the window and the application act on the answers.
#include <cstdint>
#include <optional>
#include <string>

namespace veluna::platform::win {

enum class Recovery {
  NewBrowser,  // the browser process is gone, and every web view with it: start anew
  Reload,      // the page's renderer exited or hangs: load the page again
  None,        // a frame's or a helper process: the runtime replaces it by itself
};

struct ProcessFailure {
  Recovery recovery;
  std::string what;  // for the log
};

// From ICoreWebView2ProcessFailedEventArgs' kind.
ProcessFailure classifyProcessFailure(int kind);

// One recovery per minute: a failure that follows the last recovered one by less than a
// minute is not recovered from again, so a runtime that keeps failing cannot loop.
class RecoveryBudget {
 public:
  static constexpr std::uint64_t kWindowMs = 60000;
  // nowMs: a steady clock in milliseconds. True, and counted, when recovery may go on.
  bool allow(std::uint64_t nowMs);

 private:
  std::optional<std::uint64_t> last_;
};

}  // namespace veluna::platform::win
