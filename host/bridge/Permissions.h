#pragma once
// Which built-in operations the page may call, and the texts it gets for the others.
// Any thread.
#include <string>
#include <string_view>

namespace veluna::bridge {

enum class Access { Permitted, Refused, NotEnabled };

// Modules offered: app, path, fs, window, event. Every other module is not enabled;
// inside an offered module, anything not offered is refused (writing files, the window
// setters, app show/hide and the like).
Access access(std::string_view module, std::string_view op);

// "'window > setTitle' not in the allowlist (...)"
std::string refusalText(std::string_view module, std::string_view op);
// "The `{module}` module is not enabled. You must enable one of its APIs in the allowlist."
std::string notEnabledText(std::string_view module);

}  // namespace veluna::bridge
