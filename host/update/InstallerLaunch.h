#pragma once
// What the system is asked to run for a verified package. Windows: the installer program
// with the update arguments, an installer database through msiexec, or the elevated
// scheduled task. Linux: our Debian package through the package installer. Pure
// functions, so every case is tested on any platform.
#include <string>
#include <vector>

#include "update/Installer.h"

namespace veluna::update {

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  // The installation is waited for, and its exit status read (packageInstallOutcome).
  bool waitForExit = false;
  bool throughPkexec = false;
};

// An installer program: installerArguments(configured, appArgs). An installer database:
// "{systemFolder}\msiexec.exe" /i {path} /passive /promptrestart AUTOLAUNCHAPP=True, that
// is passive mode, asking before a restart of the machine, and starting the application
// again afterwards.
Launch windowsInstallerLaunch(const InstallerFile& file, const std::vector<std::string>& configured,
                              const std::vector<std::string>& appArgs, const std::string& systemFolder);

// "Update {product name} - Skip UAC"
std::string elevatedTaskName(const std::string& productName);
// "{systemFolder}\schtasks.exe" /Run /TN {task}: the task runs, elevated without asking,
// the installer that elevatedInstallerPath names (its own action, set up by the
// application's installer, knows that place).
Launch elevatedTaskLaunch(const std::string& productName, const std::string& systemFolder);
// "{tempFolder}\{product name}-update.exe" or ".msi", after the package's kind.
std::string elevatedInstallerPath(const std::string& productName, PackageKind kind, const std::string& tempFolder);

// Linux. A Debian package: "{pkexec} {apt-get} install -y --no-remove {path}", which has
// polkit ask for the user's password, waited for; as root, apt-get itself (there is no one
// to ask, and polkit needs a running daemon that a root session may not have).
// "--no-remove": a package that would remove another is refused, not obeyed unasked. An
// installer program: itself with installerArguments(), not waited for. An installer
// database: an error.
Result<Launch> linuxInstallerLaunch(const InstallerFile& file, const std::vector<std::string>& configured,
                                    const std::vector<std::string>& appArgs, const PackageInstaller& tools,
                                    bool asRoot);

enum class InstallOutcome { Installed, Refused, Failed };
// An awaited installation's exit status: pkexec gives 126 when the user dismissed the
// password dialog and 127 when authorisation was refused or could not be obtained.
InstallOutcome packageInstallOutcome(const Launch& launch, int exitStatus);

// One command line for CreateProcess that the C runtime splits back into exactly these
// arguments (quotes and backslashes escaped as CommandLineToArgvW undoes them).
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace veluna::update
