#include "update/UpdaterEvent.h"

#include <nlohmann/json.hpp>

#include "log/Log.h"

namespace veluna::update {
namespace {

// Texts are quoted and escaped so a record stays on one line.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename T>
std::string optionalText(const std::optional<T>& v) {
  if (!v) return "none";
  if constexpr (std::is_same_v<T, std::string>)
    return quoted(*v);
  else
    return std::to_string(*v);
}

struct Render {
  std::string operator()(const UpdateAvailable& e) const {
    return "UpdateAvailable { body: " + quoted(e.body) + ", date: " + optionalText(e.date) +
           ", version: " + quoted(e.version) + " }";
  }
  std::string operator()(const UpdatePending&) const { return "Pending"; }
  std::string operator()(const DownloadProgress& e) const {
    return "DownloadProgress { chunk_length: " + std::to_string(e.chunkLength) +
           ", content_length: " + optionalText(e.contentLength) + " }";
  }
  std::string operator()(const UpdateDownloaded&) const { return "Downloaded"; }
  std::string operator()(const UpdateInstalled&) const { return "Updated"; }
  std::string operator()(const AlreadyUpToDate&) const { return "AlreadyUpToDate"; }
  std::string operator()(const UpdateError& e) const { return "Error { message: " + quoted(e.message) + " }"; }
  std::string operator()(const UpdateCancelled&) const { return "Cancelled"; }
};

}  // namespace

std::string debugString(const UpdaterEvent& event) { return std::visit(Render{}, event); }

void logEvent(const UpdaterEvent& event) {
  if (auto* error = std::get_if<UpdateError>(&event))
    log::warn("Error from Updater: " + error->message);
  else
    log::debug("Event from Updater: " + debugString(event));
}

}  // namespace veluna::update
