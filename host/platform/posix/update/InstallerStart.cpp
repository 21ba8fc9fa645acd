// Linux: the private folder by mkdtemp (mode 0700) and the installer started by
// posix_spawn as linuxInstallerLaunch() decides; a Debian package's installation waited for.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/Installer.h"
#include "update/InstallerLaunch.h"

extern char** environ;

namespace veluna::update {

Result<std::filesystem::path> makePrivateFolder(const std::filesystem::path& workRoot) {
  std::string folder = (workRoot / "ve-luna-update-XXXXXX").string();
  if (!mkdtemp(folder.data())) return Error{std::string("Could not create a folder for the installer: ") + std::strerror(errno)};
  return std::filesystem::path(folder);
}

Status startInstaller(const InstallerFile& file, const InstallerStart& start) {
  const PackageInstaller& tools = start.packageInstaller;
  auto launch =
      linuxInstallerLaunch(file, start.configured, start.appArgs, tools, tools.asRoot.value_or(::geteuid() == 0));
  if (!launch) return Error{launch.error()};
  if (file.kind == PackageKind::InstallerProgram && ::chmod(file.path.c_str(), 0700) != 0)
    return Error{std::string("Could not start the installer: ") + std::strerror(errno)};

  std::vector<std::string> argv = {launch->program};
  argv.insert(argv.end(), launch->arguments.begin(), launch->arguments.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, launch->program.c_str(), nullptr, nullptr, cargv.data(), environ);
  if (rc != 0) return Error{"Could not start " + launch->program + ": " + std::strerror(rc)};
  if (!launch->waitForExit) return okStatus();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{std::string("Could not wait for the package installer: ") + std::strerror(errno)};
  }
  if (!WIFEXITED(status))
    return Error{"The package installer ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
  switch (packageInstallOutcome(*launch, WEXITSTATUS(status))) {
    case InstallOutcome::Installed: {
      // Installed and done with: the package and its private folder (empty then) go.
      std::error_code ec;
      std::filesystem::remove(file.path, ec);
      std::filesystem::remove(file.path.parent_path(), ec);
      return okStatus();
    }
    case InstallOutcome::Refused:
      return Error{kInstallRefusedText};
    case InstallOutcome::Failed:
      break;
  }
  return Error{"The package installer failed with exit status " + std::to_string(WEXITSTATUS(status))};
}

}  // namespace veluna::update
