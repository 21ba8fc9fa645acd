#pragma once
// Handing a verified package to the system. Any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "log/Result.h"

namespace veluna::update {

// The installer program's arguments: passive mode ("/P", "/R", "/NS"), the configured
// arguments, the update marker "/UPDATE", then "/ARGS" and the application's own arguments.
std::vector<std::string> installerArguments(const std::vector<std::string>& configured,
                                            const std::vector<std::string>& appArgs);

enum class PackageKind { InstallerProgram, InstallerDatabase };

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
// file of a ZIP archive, unpacked beside it by streaming (the archive is removed).
Result<InstallerFile> unpackPackage(const std::filesystem::path& package, std::string_view downloadUrl);

// The file name a download address gives: its last path segment, reduced to letters,
// digits, ".", "-" and "_"; "installer" when nothing is left.
std::string safeFileName(std::string_view urlOrName);

struct InstallerStart {
  std::vector<std::string> configured;  // the installer arguments of the update settings
  std::vector<std::string> appArgs;     // the application's own, handed on after "/ARGS"
  std::string productName;              // names the elevated task
  bool withElevatedTask = false;        // the release asks for the elevated task where it exists
};

// Starts the installer without a shell and does not wait for it. Linux: the installer
// program, made executable for this user, with installerArguments(). Windows: as
// windowsInstallerLaunch() says, or through the elevated task (InstallerLaunch.h).
// One implementation per platform (host/platform/*/update/InstallerStart.cpp).
Status startInstaller(const InstallerFile& file, const InstallerStart& start);

}  // namespace veluna::update
