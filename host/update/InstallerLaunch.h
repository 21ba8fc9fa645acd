#pragma once
// What Windows is asked to run for a verified package: the installer program with the
// update arguments, an installer database through msiexec, or the elevated scheduled
// task. Pure functions, so every case is tested on any platform.
#include <string>
#include <vector>

#include "update/Installer.h"

namespace veluna::update {

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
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

// One command line for CreateProcess that the C runtime splits back into exactly these
// arguments (quotes and backslashes escaped as CommandLineToArgvW undoes them).
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace veluna::update
