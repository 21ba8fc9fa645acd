#pragma once
// The page's file transfers outside the web view: "plugin:upload|upload" streams a file
// to a URL by HTTP POST with "upload://progress" reports; "plugin:upload|download" saves
// a URL's body to a file with "download://progress" reports; "plugin:upload|cancel" stops a
// running one of either by its id, and that transfer then fails with cancelledError().
//
// Handlers run on the bridge's worker threads, one call per thread; every call has its
// own HTTP client, so transfers run truly in parallel. The service is immutable apart from
// the table of running transfers, which copies share and which locks itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/Command.h"
#include "log/Result.h"
#include "services/RunningTransfers.h"

namespace veluna::services {

struct UploadLimits {
  // A transfer that moves no byte for this long fails (connecting included).
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  // After the last byte of the body has gone, the answer must begin within this.
  std::chrono::milliseconds response{std::chrono::minutes(10)};
  // Bytes read from the file per chunk, and so per progress report.
  std::size_t chunkSize = 256 * 1024;
  // Certificate authorities for https:// addresses; empty: the system's store.
  std::string caFile;
};

struct TransferRequest {
  std::string url;
  std::string filePath;
  std::vector<std::pair<std::string, std::string>> headers;  // in the caller's order
};

// (bytes in this chunk, bytes so far)
using ProgressFn = std::function<void(std::uint64_t progress, std::uint64_t total)>;

class UploadService {
 public:
  // Whether the page may touch a path (the file-access scope); none: every path.
  using PathCheck = std::function<bool(const std::filesystem::path&)>;

  explicit UploadService(UploadLimits limits = {}, PathCheck pathAllowed = {});

  // For bridge.registerPlugin("upload", "upload" | "download" | "cancel", ...).
  bridge::CommandHandler uploadHandler() const;
  bridge::CommandHandler downloadHandler() const;
  // {id}: true when a transfer with that id was running and is now being stopped, false when
  // none was (it had ended, or never started).
  bridge::CommandHandler cancelHandler() const;

  // The transfers themselves. upload: the response body as text on a 2xx status. A cancel
  // signal, when given, ends the transfer within moments with cancelledError().
  Result<std::string> upload(const TransferRequest& request, const ProgressFn& progress,
                             CancelSignal* cancel = nullptr) const;
  Status download(const TransferRequest& request, const ProgressFn& progress, CancelSignal* cancel = nullptr) const;

  // "the transfer was cancelled"
  static std::string cancelledError();

  // "request failed with status code {status}: {body}"
  static std::string statusError(long status, const std::string& body);
  // A response body as UTF-8, decoded by the charset its Content-Type names (UTF-8 when
  // none); bytes that do not decode become U+FFFD.
  static std::string decodeBody(const std::string& body, const std::string& contentType);

 private:
  // The path to open: the canonical form of the page's path, once the scope allows it.
  Result<std::filesystem::path> checkPath(const std::string& path) const;

  UploadLimits limits_;
  PathCheck pathAllowed_;
  std::shared_ptr<RunningTransfers> running_ = std::make_shared<RunningTransfers>();
};

}  // namespace veluna::services
