// Linux: the base folder from the XDG rules and the executable from /proc.
#include "app/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace veluna::app {

std::optional<std::filesystem::path> userConfigBase(std::optional<std::string> xdgConfigHome,
                                                    std::optional<std::string> home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  if (xdgConfigHome && !xdgConfigHome->empty() && (*xdgConfigHome)[0] == '/')
    return std::filesystem::path(*xdgConfigHome);
  if (home && !home->empty() && (*home)[0] == '/') return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> userConfigBase() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    // No HOME: the account's home folder from the user database.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = std::string(found->pw_dir);
  }
  return userConfigBase(env("XDG_CONFIG_HOME"), home);
}

Result<std::filesystem::path> resourceDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"unable to determine the executable's folder: " + ec.message()};
  return exe.parent_path();
}

}  // namespace veluna::app
