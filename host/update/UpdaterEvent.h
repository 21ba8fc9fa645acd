#pragma once
// What the update task reports to the run loop. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace veluna::update {

struct UpdateAvailable {
  std::string body;                  // release notes
  std::optional<std::string> date;   // pub_date
  std::string version;
};
struct UpdatePending {};
struct DownloadProgress {
  std::uint64_t chunkLength = 0;
  std::optional<std::uint64_t> contentLength;
};
struct UpdateDownloaded {};
struct UpdateInstalled {};  // the installer was started
struct AlreadyUpToDate {};
struct UpdateError {
  std::string message;
};
struct UpdateCancelled {};  // the user cancelled in the progress window; nothing was installed

using UpdaterEvent = std::variant<UpdateAvailable, UpdatePending, DownloadProgress, UpdateDownloaded,
                                  UpdateInstalled, AlreadyUpToDate, UpdateError, UpdateCancelled>;

// Kind and fields, for the Debug record: `DownloadProgress { chunk_length: 5, content_length: 10 }`.
std::string debugString(const UpdaterEvent& event);

// The run loop's handling: an error at Warn as "Error from Updater: {message}", any other
// event at Debug as "Event from Updater: {debugString}".
void logEvent(const UpdaterEvent& event);

}  // namespace veluna::update
