// Linux: httpGet with libcurl. Redirects are followed here, one request at a time, so that each
// target is checked before anything is sent to it.
#include "update/HttpGet.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace veluna::update {
namespace {

using Clock = std::chrono::steady_clock;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Transfer {
  const HttpGetOptions* options = nullptr;
  CURL* curl = nullptr;
  std::unique_ptr<std::FILE, FileCloser> file;
  HttpAnswer answer;
  std::uint64_t hopBytes = 0;  // body bytes of the current answer, whatever its status
  bool tooLarge = false;
  bool stopped = false;
  int writeErrno = 0;
};

bool stopAsked(Transfer& t) {
  if (!t.stopped && t.options->stopped && t.options->stopped()) t.stopped = true;
  return t.stopped;
}

// Called by libcurl at least about once a second, also while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stopAsked(*static_cast<Transfer*>(user)) ? 1 : 0;
}

bool success(long status) { return status >= 200 && status <= 299; }

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (stopAsked(*t)) return 0;  // ends the transfer
  const std::uint64_t limit = t->options->maxBodyBytes.value_or(UINT64_MAX);
  curl_off_t announced = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if ((announced >= 0 && static_cast<std::uint64_t>(announced) > limit) || n > limit - t->hopBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer
  }
  t->hopBytes += n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!success(status)) return n;  // a redirect's or an error's body: read and dropped
  if (t->file) {
    if (std::fwrite(data, 1, n, t->file.get()) != n) {
      t->writeErrno = errno ? errno : EIO;
      return 0;
    }
  } else {
    t->answer.body.insert(t->answer.body.end(), data, data + n);
  }
  t->answer.bodyBytes += n;
  if (t->options->onChunk) {
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    t->options->onChunk(n, total);
  }
  return n;
}

std::string writeFailedText(int err) { return std::string("Could not write the download: ") + std::strerror(err); }

Result<HttpAnswer> perform(const std::string& url, const HttpGetOptions& options, Transfer& t) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error{"the HTTP client could not be created"};
  t.curl = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string acceptHeader = "Accept: " + options.accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, acceptHeader.c_str()), &curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.httpsOnly ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile->c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
  if (options.stallTimeout) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout->count()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Larger chunks than the default 16 KiB: one progress event per chunk.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  if (options.stopped) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  const bool limited = options.totalTimeout.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *options.totalTimeout : Clock::time_point::max();
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Error{httpTimedOutText(*options.totalTimeout)};
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    errorText[0] = '\0';
    t.hopBytes = 0;
    const CURLcode rc = curl_easy_perform(c);
    if (t.stopped) return Error{httpStoppedText()};
    if (t.tooLarge) return Error{httpTooLargeText(*options.maxBodyBytes)};
    if (t.writeErrno) return Error{writeFailedText(t.writeErrno)};
    // The client's own timer may end the hop a little before our deadline.
    if (rc == CURLE_OPERATION_TIMEDOUT && limited && Clock::now() + std::chrono::milliseconds(200) >= deadline)
      return Error{httpTimedOutText(*options.totalTimeout)};
    if (rc != CURLE_OK) return Error{errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc))};

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status <= 399 && location) {
      if (redirects == options.maxRedirects) return Error{httpTooManyRedirectsText(options.maxRedirects)};
      current = location;
      if (options.httpsOnly && !isHttpsUrl(current)) return Error{httpRedirectNotHttpsText(current)};
      continue;
    }
    t.answer.status = status;
    break;
  }
  if (t.file) {
    if (std::fflush(t.file.get()) != 0) return Error{writeFailedText(errno)};
    if (std::fclose(t.file.release()) != 0) return Error{writeFailedText(errno)};
  }
  return std::move(t.answer);
}

}  // namespace

void ensureHttpReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpAnswer> httpGet(const std::string& url, const HttpGetOptions& options) {
  ensureHttpReady();
  if (options.httpsOnly && !isHttpsUrl(url)) return Error{httpNotHttpsText(url)};
  Transfer t;
  t.options = &options;
  if (options.toFile) {
    // "x": a file that is already there is not ours to overwrite.
    t.file.reset(std::fopen(options.toFile->c_str(), "wbx"));
    if (!t.file) return Error{writeFailedText(errno)};
  }
  Result<HttpAnswer> answer = perform(url, options, t);
  if (options.toFile && (!answer || !success(answer->status))) {
    t.file.reset();
    std::error_code ec;
    std::filesystem::remove(*options.toFile, ec);
  }
  return answer;
}

}  // namespace veluna::update
