#pragma once
// The WebView2 environment, from the loader's documented entry point in
// WebView2Loader.dll, loaded at run time from the executable's folder. Main thread.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/ComSupport.h"
#include "platform/win/WebView2Api.h"

namespace veluna::platform::win {

struct EnvironmentResult {
  ComRef<wv2::ICoreWebView2Environment> environment;  // empty on failure
  std::string reason;    // for the log: what failed, with the system's code
  std::string userText;  // for the message box, in plain words
};

// Creates the environment, keeping the browser's data in `userDataFolder` (the runtime's
// default when none). Runs the thread's messages until the runtime has answered.
EnvironmentResult createEnvironment(const std::optional<std::filesystem::path>& userDataFolder,
                                    const std::string& productName);

}  // namespace veluna::platform::win
