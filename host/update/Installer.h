#pragma once
// Handing a verified package to the system. Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/Result.h"

namespace veluna::update {

// The installer program's arguments: passive mode ("/P", "/R", "/NS"), the configured
// arguments, the update marker "/UPDATE", then "/ARGS" and the application's own arguments.
std::vector<std::string> installerArguments(const std::vector<std::string>& configured,
                                            const std::vector<std::string>& appArgs);

// A Debian package is what a Linux release ships (our own .deb); the others are Windows'.
enum class PackageKind { InstallerProgram, InstallerDatabase, DebianPackage };

struct InstallerFile {
  std::filesystem::path path;  // inside the private folder
  PackageKind kind = PackageKind::InstallerProgram;
};

// A new folder below workRoot that only this user may enter (mode 0700), for the
// download and the installer.
Result<std::filesystem::path> makePrivateFolder(const std::filesystem::path& workRoot);

// The name the download is written under in the private folder; no name safeFileName
// gives can be the same.
inline constexpr const char* kDownloadName = ".download";

// The installer inside a downloaded (and verified) package file in the private folder:
// the file itself, renamed after the last segment of the download address, or the single
// file of a ZIP archive, unpacked beside it by streaming (the archive is removed). A
// Debian package is known by its content and its name always ends in ".deb" (the
// package installer takes only such a name for a file).
Result<InstallerFile> unpackPackage(const std::filesystem::path& package, std::string_view downloadUrl);

// The file name a download address gives: its last path segment, reduced to letters,
// digits, ".", "-" and "_"; "installer" when nothing is left.
std::string safeFileName(std::string_view urlOrName);

// The system's package installer for a Debian package; tests put stand-ins here.
struct PackageInstaller {
  std::string pkexec = "/usr/bin/pkexec";
  std::string aptGet = "/usr/bin/apt-get";
  std::optional<bool> asRoot;  // none: whether this process runs as root
};

struct InstallerStart {
  std::vector<std::string> configured;  // the installer arguments of the update settings
  std::vector<std::string> appArgs;     // the application's own, handed on after "/ARGS"
  std::string productName;              // names the elevated task
  bool withElevatedTask = false;        // the release asks for the elevated task where it exists
  PackageInstaller packageInstaller;    // Linux
};

// The error text of an installation that the user did not authorise: the password asked
// for was refused, or the request was cancelled.
inline constexpr const char* kInstallRefusedText =
    "The update was not installed: the password was refused or the request was cancelled";

// Starts the installer without a shell. Linux: as linuxInstallerLaunch() says; a Debian
// package's installation is waited for, and its refusal is kInstallRefusedText. Windows:
// as windowsInstallerLaunch() says, or through the elevated task, not waited for
// (InstallerLaunch.h). One implementation per platform
// (host/platform/*/update/InstallerStart.cpp).
Status startInstaller(const InstallerFile& file, const InstallerStart& start);

}  // namespace veluna::update
