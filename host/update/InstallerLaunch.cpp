#include "update/InstallerLaunch.h"

namespace veluna::update {
namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds a space, a tab
// or a quote (or is empty); backslashes doubled only before a quote.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string utf8(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Launch windowsInstallerLaunch(const InstallerFile& file, const std::vector<std::string>& configured,
                              const std::vector<std::string>& appArgs, const std::string& systemFolder) {
  if (file.kind == PackageKind::InstallerDatabase)
    return {inFolder(systemFolder, "msiexec.exe"),
            {"/i", utf8(file.path), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}};
  return {utf8(file.path), installerArguments(configured, appArgs)};
}

std::string elevatedTaskName(const std::string& productName) { return "Update " + productName + " - Skip UAC"; }

Launch elevatedTaskLaunch(const std::string& productName, const std::string& systemFolder) {
  return {inFolder(systemFolder, "schtasks.exe"), {"/Run", "/TN", elevatedTaskName(productName)}};
}

std::string elevatedInstallerPath(const std::string& productName, PackageKind kind, const std::string& tempFolder) {
  return inFolder(tempFolder, productName + (kind == PackageKind::InstallerDatabase ? "-update.msi" : "-update.exe"));
}

Result<Launch> linuxInstallerLaunch(const InstallerFile& file, const std::vector<std::string>& configured,
                                    const std::vector<std::string>& appArgs, const PackageInstaller& tools,
                                    bool asRoot) {
  switch (file.kind) {
    case PackageKind::DebianPackage: {
      std::vector<std::string> install = {"install", "-y", "--no-remove", utf8(file.path)};
      if (asRoot) return Launch{tools.aptGet, install, true, false};
      install.insert(install.begin(), tools.aptGet);
      return Launch{tools.pkexec, install, true, true};
    }
    case PackageKind::InstallerProgram:
      return Launch{utf8(file.path), installerArguments(configured, appArgs), false, false};
    case PackageKind::InstallerDatabase:
      break;
  }
  return Error{"An installer database (.msi) cannot be installed on this platform"};
}

InstallOutcome packageInstallOutcome(const Launch& launch, int exitStatus) {
  if (exitStatus == 0) return InstallOutcome::Installed;
  if (launch.throughPkexec && (exitStatus == 126 || exitStatus == 127)) return InstallOutcome::Refused;
  return InstallOutcome::Failed;
}

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += quoted(arg);
  }
  return line;
}

}  // namespace veluna::update
