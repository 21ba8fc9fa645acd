#pragma once
// Native message boxes, and whether anyone is there to see them. Main thread only.
#include <string>

namespace veluna::platform::win {

// False in a run nobody watches: VE_LUNA_NO_DIALOGS=1 (tests), or a window station
// without a visible desktop (a service). Boxes are then skipped, so nothing waits on them.
bool dialogsShown();

// A plain error box with an OK button, or nothing when dialogs are not shown.
void showError(const std::string& title, const std::string& message);

}  // namespace veluna::platform::win
