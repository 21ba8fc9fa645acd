#include "update/UpdaterProgress.h"

#include <cstdio>

namespace veluna::update {
namespace {

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

std::string progressHeading(const std::string& productName, const std::string& version) {
  return "Downloading " + productName + " " + version;
}

std::optional<double> downloadFraction(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  return received >= *total ? 1.0 : static_cast<double>(received) / static_cast<double>(*total);
}

std::string downloadStatus(std::uint64_t received, std::optional<std::uint64_t> total) {
  const std::optional<double> fraction = downloadFraction(received, total);
  if (!fraction) return megabytes(received);
  // Rounded down: 100 % only once the last byte is there.
  const int percent = static_cast<int>(*fraction * 100.0);
  return megabytes(received) + " of " + megabytes(*total) + " (" + std::to_string(percent) + " %)";
}

std::string verifyingStatus() { return "Checking the package's signature"; }

}  // namespace veluna::update
