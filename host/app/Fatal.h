#pragma once
// Start-up failures that cannot be handled. Main thread.
#include <string_view>

namespace veluna::app {

// Writes the message and a line feed to stderr and ends the process with status 1.
[[noreturn]] void fatalStartup(std::string_view message);

}  // namespace veluna::app
