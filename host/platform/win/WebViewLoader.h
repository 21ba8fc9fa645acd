#pragma once
// The WebView2 environment. The runtime is reached through WebView2Loader.dll when one
// sits beside the executable; otherwise the installed Evergreen runtime (stable channel)
// is found in the registry as the public loader finds it, and its own DLL is loaded by
// full path. Main thread.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/ComSupport.h"
#include "platform/win/WebView2Api.h"

namespace veluna::platform::win {

// How long the runtime may take to answer before the application gives up.
inline constexpr unsigned kEnvironmentTimeoutSeconds = 30;

struct EnvironmentResult {
  ComRef<wv2::ICoreWebView2Environment> environment;  // empty on failure
  std::string reason;    // for the log: on failure what failed, with the system's code;
                         // on success the way taken, the runtime's version and folder
  std::string userText;  // on failure, for the message box, in plain words
};

// Creates the environment, keeping the browser's data in `userDataFolder` (the runtime's
// default when none). Runs the thread's messages until the runtime has answered, or
// kEnvironmentTimeoutSeconds have passed.
EnvironmentResult createEnvironment(const std::optional<std::filesystem::path>& userDataFolder,
                                    const std::string& productName);

}  // namespace veluna::platform::win
