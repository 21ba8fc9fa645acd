#pragma once
// Handing a verified package to the system. Any thread.
#include <cstdint>
#include <filesystem>
#include <span>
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
  std::string name;  // a plain file name, safe to create in a folder of our own
  PackageKind kind = PackageKind::InstallerProgram;
  std::vector<std::uint8_t> bytes;
};

// The installer inside a downloaded package: the package itself, or the single file of a
// ZIP archive. urlName is the last segment of the download address.
Result<InstallerFile> unpackPackage(std::vector<std::uint8_t> package, std::string_view downloadUrl);

// The file name a download address gives: its last path segment, reduced to letters,
// digits, ".", "-" and "_"; "installer" when nothing is left.
std::string safeFileName(std::string_view urlOrName);

// Writes the installer into a new private folder below workRoot (mode 0700), makes it
// executable and starts it with the arguments (no shell). Does not wait for it.
Result<std::filesystem::path> startInstaller(const InstallerFile& file, const std::vector<std::string>& args,
                                             const std::filesystem::path& workRoot);

}  // namespace veluna::update
