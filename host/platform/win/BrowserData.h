#pragma once
// Where the web view keeps its browser data (cache, cookies, its own storage): the local,
// non-roaming application-data folder, since a cache has no business travelling with a
// roaming profile. The application's own files stay in the roaming folder. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace veluna::platform::win {

// FOLDERID_LocalAppData\{identifier}\WebView2, made here if missing, so it exists before
// the runtime is asked to use it; none when the system names no such folder.
std::optional<std::filesystem::path> browserDataFolder(const std::string& identifier);

}  // namespace veluna::platform::win
