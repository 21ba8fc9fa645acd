// Linux: the transfers on libcurl, streamed from and to plain descriptors.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "services/TransferParts.h"
#include "services/UploadService.h"

namespace veluna::services {
namespace {

using Clock = std::chrono::steady_clock;

void ensureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string systemError(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Watches one transfer against the time limits; fed by libcurl's progress callback,
// which runs at least about once a second even while nothing moves.
struct Transfer {
  UploadLimits limits;
  std::uint64_t bodyLength = 0;  // request body
  CURL* curl = nullptr;

  Clock::time_point lastMove = Clock::now();
  curl_off_t lastUp = -1, lastDown = -1;
  std::optional<Clock::time_point> bodySentAt;
  bool answerStarted = false;
  std::string failure;  // why a callback stopped the transfer

  // Request body from a file.
  int fd = -1;
  std::uint64_t sent = 0;
  const ProgressFn* onRead = nullptr;

  // Response.
  long status = 0;
  std::string body;
  int outFd = -1;  // download target, opened on the first success byte
  const std::string* outPath = nullptr;
  std::uint64_t received = 0;
};

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (up != t->lastUp || down != t->lastDown) {
    t->lastUp = up;
    t->lastDown = down;
    t->lastMove = now;
  }
  bool bodySent = static_cast<std::uint64_t>(up) >= t->bodyLength;
  if (!t->answerStarted && bodySent) {
    if (!t->bodySentAt) t->bodySentAt = now;
    if (now - *t->bodySentAt > t->limits.response) {
      t->failure = noResponseText(t->limits);
      return 1;
    }
  } else if (now - t->lastMove > t->limits.stall) {
    t->failure = stallText(t->limits);
    return 1;
  }
  return 0;
}

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200) t->answerStarted = true;  // "100 Continue" is no answer yet
  return size * count;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::uint64_t left = t->bodyLength - t->sent;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({size * count, t->limits.chunkSize, left}));
  if (want == 0) return 0;
  ssize_t got;
  do got = ::read(t->fd, buffer, want);
  while (got < 0 && errno == EINTR);
  if (got <= 0) {
    t->failure = got < 0 ? systemError(errno) : "the file became shorter while it was being sent";
    return CURL_READFUNC_ABORT;
  }
  t->sent += static_cast<std::uint64_t>(got);
  if (t->onRead && *t->onRead) (*t->onRead)(static_cast<std::uint64_t>(got), t->sent);
  return static_cast<std::size_t>(got);
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  bool success = t->status >= 200 && t->status <= 299;
  if (!t->outPath || !success) {
    t->body.append(data, n);
    return n;
  }
  if (t->outFd < 0) {
    t->outFd = ::open(t->outPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (t->outFd < 0) {
      t->failure = systemError(errno);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  for (std::size_t done = 0; done < n;) {
    ssize_t w = ::write(t->outFd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->failure = systemError(errno);
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<std::size_t>(w);
  }
  t->received += n;
  if (t->onRead && *t->onRead) (*t->onRead)(n, t->received);
  return n;
}

// Header lines as libcurl takes them. A name or value that would break the request
// (line breaks, separators in the name) is refused rather than sent.
Result<std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>> headerList(
    const std::vector<std::pair<std::string, std::string>>& headers, std::optional<std::uint64_t> contentLength) {
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      list.release();
      list.reset(next);
    }
  };
  if (contentLength) add("Content-Length: " + std::to_string(*contentLength));
  bool contentType = false;
  if (auto valid = checkHeaders(headers); !valid) return Error{valid.error()};
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) contentType = true;
    // "Name;" is libcurl's way of sending a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add its own form Content-Type to a POST, and wait for
  // "100 Continue" before a large body.
  if (contentLength && !contentType) add("Content-Type:");
  add("Expect:");
  return list;
}

// Runs one transfer through a multi handle, so that a cancel can wake the wait on the
// network at once (curl_multi_wakeup) rather than at libcurl's next progress tick.
CURLcode perform(CURL* easy, Transfer& t, CancelSignal* cancel) {
  if (!cancel) return curl_easy_perform(easy);
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, easy);
  cancel->setWaker([multi] { curl_multi_wakeup(multi); });
  CURLcode result = CURLE_OK;
  for (;;) {
    if (cancel->cancelled()) {
      t.failure = UploadService::cancelledError();
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      t.failure = curl_multi_strerror(mc);
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // Once the waker is gone no cancel can touch the multi handle any more.
  cancel->setWaker({});
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

struct Curl {
  CURL* handle;
  Curl() : handle((ensureCurlReady(), curl_easy_init())) {}
  ~Curl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// Every option must take, or the transfer does not start: a libcurl that lacks one
// (CURLOPT_PROTOCOLS_STR came with 7.85) would otherwise send with its own defaults,
// other protocols than http and https among them.
class Options {
 public:
  explicit Options(CURL* c) : c_(c) {}
  template <typename T>
  Options& set(CURLoption option, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(c_, option, value);
    return *this;
  }
  Status result() const {
    if (rc_ == CURLE_OK) return okStatus();
    return Error{std::string("the HTTP client refused a setting: ") + curl_easy_strerror(rc_)};
  }

 private:
  CURL* c_;
  CURLcode rc_ = CURLE_OK;
};

void commonOptions(Options& o, Transfer& t, const std::string& url, curl_slist* headers, char* errorText) {
  o.set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_HTTPHEADER, headers)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_ERRORBUFFER, errorText)
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.stall.count()));
  if (!t.limits.caFile.empty()) o.set(CURLOPT_CAINFO, t.limits.caFile.c_str());
  o.set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, &onProgress)
      .set(CURLOPT_XFERINFODATA, &t)
      .set(CURLOPT_HEADERFUNCTION, &onHeader)
      .set(CURLOPT_HEADERDATA, &t)
      .set(CURLOPT_WRITEFUNCTION, &onBody)
      .set(CURLOPT_WRITEDATA, &t);
}

std::string failureText(CURLcode rc, const Transfer& t, const char* errorText) {
  if (!t.failure.empty()) return t.failure;
  return errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
}

}  // namespace

Result<std::string> UploadService::upload(const TransferRequest& request, const ProgressFn& progress,
                                          CancelSignal* cancel) const {
  if (auto scheme = checkScheme(request.url); !scheme) return Error{scheme.error()};
  const Result<std::filesystem::path> path = checkPath(request.filePath);
  if (!path) return Error{path.error()};
  Fd file;
  file.fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return Error{systemError(errno)};
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Error{systemError(errno)};
  if (S_ISDIR(st.st_mode)) return Error{systemError(EISDIR)};

  Transfer t;
  t.limits = limits_;
  t.bodyLength = static_cast<std::uint64_t>(st.st_size);
  t.fd = file.fd;
  t.onRead = &progress;
  auto headers = headerList(request.headers, t.bodyLength);
  if (!headers) return Error{headers.error()};

  Curl curl;
  if (!curl.handle) return Error{"the HTTP client could not be created"};
  t.curl = curl.handle;
  char errorText[CURL_ERROR_SIZE] = {};
  Options options(curl.handle);
  commonOptions(options, t, request.url, headers->get(), errorText);
  options.set(CURLOPT_POST, 1L)
      .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength))
      .set(CURLOPT_READFUNCTION, &onRead)
      .set(CURLOPT_READDATA, &t)
      .set(CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(limits_.chunkSize));
  if (auto set = options.result(); !set) return Error{set.error()};

  CURLcode rc = perform(curl.handle, t, cancel);
  if (rc != CURLE_OK) return Error{failureText(rc, t, errorText)};
  curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &t.status);
  char* type = nullptr;
  curl_easy_getinfo(curl.handle, CURLINFO_CONTENT_TYPE, &type);
  std::string text = decodeBody(t.body, type ? type : "");
  if (t.status < 200 || t.status > 299) return Error{statusError(t.status, text)};
  return text;
}

Status UploadService::download(const TransferRequest& request, const ProgressFn& progress, CancelSignal* cancel) const {
  if (auto scheme = checkScheme(request.url); !scheme) return scheme;
  const Result<std::filesystem::path> path = checkPath(request.filePath);
  if (!path) return Error{path.error()};
  const std::string target = path->string();
  Transfer t;
  t.limits = limits_;
  t.onRead = &progress;
  t.outPath = &target;
  auto headers = headerList(request.headers, std::nullopt);
  if (!headers) return Error{headers.error()};

  Curl curl;
  if (!curl.handle) return Error{"the HTTP client could not be created"};
  t.curl = curl.handle;
  char errorText[CURL_ERROR_SIZE] = {};
  Options options(curl.handle);
  commonOptions(options, t, request.url, headers->get(), errorText);
  options.set(CURLOPT_HTTPGET, 1L);
  if (auto set = options.result(); !set) return Error{set.error()};

  CURLcode rc = perform(curl.handle, t, cancel);
  Fd out;
  out.fd = t.outFd;
  if (rc != CURLE_OK) return Error{failureText(rc, t, errorText)};
  curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status < 200 || t.status > 299) {
    char* type = nullptr;
    curl_easy_getinfo(curl.handle, CURLINFO_CONTENT_TYPE, &type);
    return Error{statusError(t.status, decodeBody(t.body, type ? type : ""))};
  }
  if (out.fd < 0) {  // an empty body still gives the file
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) return Error{systemError(errno)};
  }
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return Error{systemError(errno)};
  }
  out.fd = -1;
  return okStatus();
}

}  // namespace veluna::services
