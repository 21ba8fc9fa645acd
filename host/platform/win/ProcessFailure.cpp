#include "platform/win/ProcessFailure.h"

namespace veluna::platform::win {

ProcessFailure classifyProcessFailure(int kind) {
  switch (kind) {
    case 0:
      return {Recovery::NewBrowser, "the web view's browser process exited"};
    case 1:
      return {Recovery::Reload, "the page's render process exited"};
    case 2:
      return {Recovery::Reload, "the page's render process stopped responding"};
    case 3:
      // A device's page in the inline frame: the application's own page still runs.
      return {Recovery::None, "a frame's render process exited"};
    default:
      return {Recovery::None, "a helper process of the web view exited (kind " + std::to_string(kind) + ")"};
  }
}

bool RecoveryBudget::allow(std::uint64_t nowMs) {
  if (last_ && nowMs - *last_ < kWindowMs) return false;
  last_ = nowMs;
  return true;
}

}  // namespace veluna::platform::win
