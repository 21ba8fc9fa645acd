#pragma once
// What the user sees of an accepted update: a small window with the download's progress
// and a Cancel button, then the check of the package's signature. The update worker
// feeds it; the platform's window (host/platform/ProgressWindow.h) shows it. Any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veluna::update {

class ProgressView {
 public:
  // Closes the window.
  virtual ~ProgressView() = default;
  // status: one line of text; fraction: 0 to 1, none when the whole is not known.
  virtual void show(const std::string& status, std::optional<double> fraction) = 0;
  // Whether the user asked to cancel (the Cancel button, or closing the window).
  virtual bool cancelled() const = 0;
};

// Opens the window with its heading; none: nothing is shown.
using ShowProgressFn = std::function<std::unique_ptr<ProgressView>(const std::string& heading)>;

// "Downloading VE-LUNA 2026.25.0+1"
std::string progressHeading(const std::string& productName, const std::string& version);
// "1.5 MB of 12.0 MB (12 %)", or "1.5 MB" while the whole is not known.
std::string downloadStatus(std::uint64_t received, std::optional<std::uint64_t> total);
// The bar's fraction for a download, none when the whole is not known.
std::optional<double> downloadFraction(std::uint64_t received, std::optional<std::uint64_t> total);
// "Checking the package's signature"
std::string verifyingStatus();
// The window's title and its button.
inline constexpr const char* kProgressTitle = "Updating";
inline constexpr const char* kProgressCancel = "Cancel";
inline constexpr const char* kProgressCancelling = "Cancelling";

}  // namespace veluna::update
