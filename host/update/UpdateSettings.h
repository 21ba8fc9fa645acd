#pragma once
// What the self-update needs to know, fixed at build time (see cmake/40-update.cmake).
// Built on the main thread at start-up; the update task gets its own copy.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "update/Installer.h"

namespace veluna::update {

struct UpdateSettings {
  bool active = true;
  // Release-check endpoints, tried in order. Stored with their braces percent-encoded
  // ("%7B%7Btarget%7D%7D"), so that the channel rewrite can parse them as URLs.
  std::vector<std::string> endpoints;
  std::string releaseBaseUrl;
  std::string prereleaseBaseUrl;  // the channel rewrite's base (ZPR_UPDATE_CHANNEL)
  std::string appGuid;
  // Base64 of a minisign public-key file (untrusted comment line + key line).
  std::string publicKey;

  // From the application context (the dialog's name, the version sent to the server).
  std::string productName;
  std::string currentVersion;
  std::string target = "linux";
  std::string arch = "x86_64";

  // Installer arguments after the passive-mode switches.
  std::vector<std::string> installerArgs = {"/R", "/S"};
  // The arguments the application was started with (without the program name); they
  // are handed on to the installer after "/ARGS".
  std::vector<std::string> appArgs;

  // How a Debian package (the Linux release) is installed.
  PackageInstaller packageInstaller;

  // Certificate authorities for HTTPS; none means the system's store. Verification is
  // always on.
  std::optional<std::string> caFile;
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds checkTimeout{60};     // whole release-check request, redirects included
  std::chrono::seconds downloadStall{60};    // download fails after this long without data
  // Larger answers end the check with an error.
  std::uint64_t maxRecordBytes = std::uint64_t{1} << 20;
  std::uint64_t maxPackageBytes = std::uint64_t{1} << 30;
  // A legacy signature needs the whole package in memory to be checked; larger packages
  // must be signed prehashed (minisign's default).
  std::uint64_t maxLegacySignedBytes = std::uint64_t{128} << 20;
  // Where the private folder (mode 0700) for the download and the installer is made;
  // none: the system's temporary folder.
  std::optional<std::filesystem::path> workRoot;
};

// The endpoint path below a server's base URL, braces percent-encoded.
std::string endpointFor(const std::string& baseUrl, const std::string& appGuid);

// The settings this build was configured with: one endpoint on the release server, the
// product name and version of the application context.
UpdateSettings defaultUpdateSettings(const app::AppContext& context);

}  // namespace veluna::update
