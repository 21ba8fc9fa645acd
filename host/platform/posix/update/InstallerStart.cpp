// Linux: the private folder by mkdtemp (mode 0700) and the installer started by posix_spawn.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/Installer.h"

extern char** environ;

namespace veluna::update {

Result<std::filesystem::path> makePrivateFolder(const std::filesystem::path& workRoot) {
  std::string folder = (workRoot / "ve-luna-update-XXXXXX").string();
  if (!mkdtemp(folder.data())) return Error{std::string("Could not create a folder for the installer: ") + std::strerror(errno)};
  return std::filesystem::path(folder);
}

Status startInstaller(const InstallerFile& file, const InstallerStart& start) {
  if (file.kind == PackageKind::InstallerDatabase)
    return Error{"An installer database (.msi) cannot be installed on this platform"};
  if (::chmod(file.path.c_str(), 0700) != 0)
    return Error{std::string("Could not start the installer: ") + std::strerror(errno)};

  std::vector<std::string> argv = {file.path.string()};
  const std::vector<std::string> args = installerArguments(start.configured, start.appArgs);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file.path.c_str(), nullptr, nullptr, cargv.data(), environ);
  if (rc != 0) return Error{std::string("Could not start the installer: ") + std::strerror(rc)};
  return okStatus();
}

}  // namespace veluna::update
