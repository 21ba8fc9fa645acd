#include "update/Updater.h"

#include <thread>

#include "update/Endpoint.h"
#include "update/HttpGet.h"
#include "update/Installer.h"
#include "update/Minisign.h"
#include "update/ReleaseRecord.h"

namespace veluna::update {

UpdateDialog dialogTexts(const std::string& productName, const std::string& newVersion,
                         const std::string& currentVersion, const std::string& notes) {
  return {"A new version of " + productName + " is available! ",
          productName + " " + newVersion + " is now available -- you have " + currentVersion +
              ".\n\nWould you like to install it now?\n\nRelease Notes:\n" + notes};
}

UpdateDialog refusedDialogTexts(const std::string& productName, const std::string& newVersion,
                                const std::string& currentVersion) {
  return {productName + " was not updated",
          "The update to " + productName + " " + newVersion +
              " was not installed: the password was refused or the request was cancelled. " + productName + " " +
              currentVersion + " keeps running.\n\nTry again?"};
}

namespace {

constexpr int kMaxRedirects = 5;

// The release record of the first endpoint that answers; 204 gives none.
Result<std::optional<ReleaseRecord>> fetchRelease(const UpdateSettings& s) {
  HttpGetOptions opts;
  opts.accept = "application/json";
  opts.caFile = s.caFile;
  opts.connectTimeout = s.connectTimeout;
  opts.totalTimeout = s.checkTimeout;
  opts.maxRedirects = kMaxRedirects;
  opts.maxBodyBytes = s.maxRecordBytes;
  std::string lastError = kInvalidReleaseJson;
  for (const auto& endpoint : s.endpoints) {
    auto answer = httpGet(fillEndpoint(endpoint, s.target, s.arch, s.currentVersion), opts);
    if (!answer) {
      lastError = answer.error();
      continue;
    }
    if (answer->status == 204) return std::optional<ReleaseRecord>{};
    if (answer->status < 200 || answer->status > 299) {
      lastError = kInvalidReleaseJson;
      continue;
    }
    std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    auto record = parseReleaseRecord(body, s.target + "-" + s.arch);
    if (!record) return Error{record.error()};
    return std::optional<ReleaseRecord>(std::move(*record));
  }
  return Error{lastError};
}

// The package into a new file, never into memory; each chunk is an event and, when the
// window is open, a step of its bar.
Status download(const UpdateSettings& s, const std::string& url, const std::filesystem::path& to,
                const EventFn& onEvent, ProgressView* view) {
  HttpGetOptions opts;
  opts.accept = "application/octet-stream";
  opts.caFile = s.caFile;
  opts.connectTimeout = s.connectTimeout;
  opts.stallTimeout = s.downloadStall;
  opts.maxRedirects = kMaxRedirects;
  opts.maxBodyBytes = s.maxPackageBytes;
  opts.toFile = to;
  std::uint64_t received = 0;
  opts.onChunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    onEvent(DownloadProgress{chunk, total});
    received += chunk;
    if (view) view->show(downloadStatus(received, total), downloadFraction(received, total));
  };
  if (view) opts.stopped = [view] { return view->cancelled(); };
  auto answer = httpGet(url, opts);
  if (!answer) return Error{answer.error()};
  if (answer->status < 200 || answer->status > 299)
    return Error{"Download request failed with status: " + std::to_string(answer->status)};
  return okStatus();
}

// Removes the private folder unless the installer was started from it.
class FolderGuard {
 public:
  explicit FolderGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FolderGuard() {
    std::error_code ec;
    if (!kept_) std::filesystem::remove_all(folder_, ec);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  bool kept_ = false;
};

}  // namespace

void runUpdateCheck(const UpdateSettings& s, const AskFn& ask, const EventFn& onEvent, const ExitFn& exit,
                    const ShowProgressFn& showProgress) {
  if (!s.active) return;
  auto fail = [&](std::string message) { onEvent(UpdateError{std::move(message)}); };

  auto current = app::SemVer::parse(s.currentVersion);
  if (!current) return fail("The application's version is not a semantic version: " + s.currentVersion);

  auto fetched = fetchRelease(s);
  if (!fetched) return fail(fetched.error());
  if (!fetched->has_value() || (*fetched)->version.compareRelease(*current) <= 0) {
    onEvent(AlreadyUpToDate{});
    return;
  }
  const ReleaseRecord& release = **fetched;
  // Refused before the user is asked: the download would refuse it anyway.
  if (!isHttpsUrl(release.url)) return fail(httpNotHttpsText(release.url));
  onEvent(UpdateAvailable{release.notes, release.pubDate, release.versionText});

  auto dialog = dialogTexts(s.productName, release.versionText, s.currentVersion, release.notes);
  if (!ask || !ask(dialog.title, dialog.message)) return;  // asked again at the next start

  onEvent(UpdatePending{});
  // Open until this check ends or the installer is about to start.
  std::unique_ptr<ProgressView> view = showProgress ? showProgress(progressHeading(s.productName, release.versionText)) : nullptr;
  auto cancelled = [&] { return view && view->cancelled(); };
  std::error_code ec;
  std::filesystem::path root = s.workRoot ? *s.workRoot : std::filesystem::temp_directory_path(ec);
  if (ec) return fail("Could not find a temporary folder for the installer: " + ec.message());
  auto folder = makePrivateFolder(root);
  if (!folder) return fail(folder.error());
  // Whatever ends the check before the installer runs leaves nothing behind.
  FolderGuard guard(*folder);
  const std::filesystem::path package = *folder / kDownloadName;
  if (auto got = download(s, release.url, package, onEvent, view.get()); !got) {
    if (cancelled()) return onEvent(UpdateCancelled{});
    return fail(got.error());
  }
  onEvent(UpdateDownloaded{});

  // Verified from the file, which is what runs: nothing unverified is ever started.
  if (view) view->show(verifyingStatus(), std::nullopt);
  if (auto ok = verifyMinisignFile(package, release.signature, s.publicKey, s.maxLegacySignedBytes); !ok)
    return fail(ok.error());
  auto installer = unpackPackage(package, release.url);
  if (!installer) return fail(installer.error());
  // A cancel up to here still keeps this version; past it the installer has the word.
  if (cancelled()) return onEvent(UpdateCancelled{});
  view.reset();
  const InstallerStart start{s.installerArgs, s.appArgs, s.productName, release.withElevatedTask, s.packageInstaller};
  Status started = startInstaller(*installer, start);
  // A refused password leaves this version running; the user is told, and may try again.
  const auto refused = refusedDialogTexts(s.productName, release.versionText, s.currentVersion);
  while (!started && started.error() == kInstallRefusedText && ask(refused.title, refused.message))
    started = startInstaller(*installer, start);
  if (!started) return fail(started.error());
  guard.keep();
  onEvent(UpdateInstalled{});
  if (exit) exit();
}

std::shared_future<void> startInBackground(UpdateSettings settings, AskFn ask, EventFn onEvent, ExitFn exit,
                                           ShowProgressFn showProgress) {
  ensureHttpReady();  // before any other thread could race it
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  std::thread([settings = std::move(settings), ask = std::move(ask), onEvent = std::move(onEvent),
               exit = std::move(exit), showProgress = std::move(showProgress), done = std::move(done)]() mutable {
    EventFn report = onEvent ? onEvent : EventFn([](const UpdaterEvent&) {});
    runUpdateCheck(settings, ask, report, exit, showProgress);
    done.set_value();
  }).detach();
  return finished;
}

}  // namespace veluna::update
