// Windows: the transfers on WinHTTP with the system's certificate store. The request
// body streams from the file chunk by chunk.
//
// A transfer that can be cancelled runs on a thread of its own while the caller waits for
// it or for the cancel. The cancel closes the request handle, which ends a wait on the
// network where WinHTTP aborts a blocked call; the caller answers at once in any case,
// even where a blocked call only returns later (Wine's WinHTTP returns from a waiting
// receive only when its time limit runs out). From the cancel on, the thread reports
// nothing and writes nothing, and it ends once its call returns.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win/HttpSession.h"
#include "services/TransferParts.h"
#include "services/UploadService.h"

namespace veluna::services {
namespace {

using namespace platform::win;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string systemError(int err) { return std::strerror(err); }

int ms(std::chrono::milliseconds d) {
  return d.count() <= 0 ? 1 : d.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(d.count());
}

// What the waiting caller and the thread doing the transfer share. Any thread.
class Run {
 public:
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool stopped() const { return stopped_.load(); }

  // Runs `fn` only while the caller still waits for this transfer (so `fn` may use what
  // the caller lent: its progress function, its file). False once cancelled.
  template <class F>
  bool whileWanted(F&& fn) {
    std::lock_guard lock(m_);
    if (stopped_) return false;
    fn();
    return true;
  }

  // The request handle a cancel closes; a cancel that came first closes it at once.
  void setRequest(HINTERNET r) {
    std::lock_guard lock(m_);
    request_ = r;
    if (stopped_) closeRequestLocked();
  }
  void closeRequest() {
    std::lock_guard lock(m_);
    closeRequestLocked();
  }
  HINTERNET request() {
    std::lock_guard lock(m_);
    return request_;
  }

  // The cancel: no more reports or writes, the request closed, the caller woken.
  void stop() {
    {
      std::lock_guard lock(m_);
      stopped_ = true;
      closeRequestLocked();
    }
    cv_.notify_all();
  }
  void finish(Result<std::string> result) {
    {
      std::lock_guard lock(m_);
      result_.emplace(std::move(result));
    }
    cv_.notify_all();
  }
  // The transfer's result, or the cancel's text as soon as it is cancelled.
  Result<std::string> wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return result_.has_value() || stopped_; });
    if (result_) return std::move(*result_);
    return Error{UploadService::cancelledError()};
  }

 private:
  void closeRequestLocked() {
    if (request_) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> stopped_{false};
  HINTERNET request_ = nullptr;
  std::optional<Result<std::string>> result_;
};

using Work = std::function<Result<std::string>(Run&)>;

// Runs `work` where a cancel can end it (see the top of the file); inline when nothing can
// cancel it.
Result<std::string> cancellable(CancelSignal* cancel, Work work) {
  auto run = std::make_shared<Run>();
  if (!cancel) return work(*run);
  cancel->setWaker([run] { run->stop(); });
  if (cancel->cancelled()) run->stop();
  std::thread([run, work = std::move(work)] { run->finish(work(*run)); }).detach();
  Result<std::string> result = run->wait();
  // Once the waker is gone no cancel can reach this run any more.
  cancel->setWaker({});
  return result;
}

// One request: its handles, and the texts of what went wrong. Used by one thread.
class Exchange {
 public:
  Exchange(const UploadLimits& limits, Run& run) : limits_(limits), run_(run) {}
  ~Exchange() { run_.closeRequest(); }

  Status open(const std::string& url, const wchar_t* verb) {
    if (!limits_.caFile.empty())
      return Error{"Extra certificate authorities are not supported by the Windows HTTP client"};
    auto parts = splitUrl(url);
    if (!parts) return Error{"unsupported address: " + url};
    session_ = openSession();
    if (!session_) return Error{"the HTTP client could not be created"};
    const int stall = ms(limits_.stall);
    WinHttpSetTimeouts(session_.get(), stall, stall, stall, stall);
    connection_.reset(WinHttpConnect(session_.get(), parts->host.c_str(), parts->port, 0));
    if (!connection_) return Error{httpErrorText(GetLastError())};
    HINTERNET r = WinHttpOpenRequest(connection_.get(), verb, parts->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, parts->https ? WINHTTP_FLAG_SECURE : 0);
    if (!r) return Error{httpErrorText(GetLastError())};
    limitHeadWait(r, static_cast<DWORD>(ms(limits_.response)));
    host_ = parts->host;
    refusal_.watch(r);
    run_.setRequest(r);
    return okStatus();
  }

  // Null once cancelled: every WinHTTP call on it then fails at once.
  HINTERNET request() const { return run_.request(); }

  // The text for a failed WinHTTP call: the cancel's, a time limit's, or the system's.
  std::string failure(DWORD err, bool waitingForAnswer) const {
    if (cancelled()) return UploadService::cancelledError();
    if (isTimeout(err)) return waitingForAnswer ? noResponseText(limits_) : stallText(limits_);
    return requestErrorText(err, refusal_, host_);
  }
  bool cancelled() const { return run_.stopped(); }
  Run& run() const { return run_; }

  // Waits for the answer's head, up to the response limit: its status.
  Result<long> receiveHead() {
    const int stall = ms(limits_.stall), response = ms(limits_.response);
    WinHttpSetTimeouts(request(), stall, stall, stall, response);
    if (!WinHttpReceiveResponse(request(), nullptr)) return Error{failure(GetLastError(), true)};
    WinHttpSetTimeouts(request(), stall, stall, stall, stall);
    contentType_ = answerHeader(request(), WINHTTP_QUERY_CONTENT_TYPE).value_or("");
    announced_ = contentLength(request());
    status_ = answerStatus(request());
    return status_;
  }

  // The answer's body, as it arrives (so the stall limit ends a silence after what came
  // before it has been passed on); one that ends before its announced length fails.
  Status readBody(const std::function<Status(const char*, std::size_t)>& onBody) {
    std::vector<char> buffer(std::max<std::size_t>(limits_.chunkSize, 16 * 1024));
    std::uint64_t total = 0;
    for (;;) {
      if (cancelled()) return Error{UploadService::cancelledError()};
      DWORD got = 0;
      if (!readArrived(request(), buffer.data(), buffer.size(), got)) return Error{failure(GetLastError(), false)};
      if (got == 0) break;
      total += got;
      if (auto kept = onBody(buffer.data(), got); !kept) return kept;
    }
    if (auto cut = cutShortText(status_, announced_, total)) return Error{std::move(*cut)};
    return okStatus();
  }
  const std::string& contentType() const { return contentType_; }

 private:
  UploadLimits limits_;
  Run& run_;
  Internet session_;
  Internet connection_;
  std::wstring host_;
  CertificateRefusal refusal_;  // outlives the request: the Run closes it in our destructor at the latest
  std::string contentType_;
  std::optional<std::uint64_t> announced_;
  long status_ = 0;
};

std::wstring headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) lines += name + ": " + value + "\r\n";
  return widen(lines);
}

}  // namespace

Result<std::string> UploadService::upload(const TransferRequest& request, const ProgressFn& progress,
                                          CancelSignal* cancel) const {
  if (auto scheme = checkScheme(request.url); !scheme) return Error{scheme.error()};
  const Result<std::filesystem::path> checked = checkPath(request.filePath);
  if (!checked) return Error{checked.error()};
  const std::filesystem::path path = *checked;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Error{systemError(EISDIR)};
  auto file = std::make_shared<File>(_wfopen(path.c_str(), L"rb"));
  if (!*file) return Error{systemError(errno)};
  const std::uint64_t length = std::filesystem::file_size(path, ec);
  if (ec) return Error{ec.message()};
  if (auto valid = checkHeaders(request.headers); !valid) return Error{valid.error()};

  return cancellable(cancel, [limits = limits_, request, file, length, &progress](Run& run) -> Result<std::string> {
    Exchange x(limits, run);
    if (auto opened = x.open(request.url, L"POST"); !opened) return Error{opened.error()};
    const std::wstring headers = headerLines(request.headers);
    if (!WinHttpSendRequest(x.request(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(length), 0))
      return Error{x.failure(GetLastError(), false)};
    std::vector<char> chunk(limits.chunkSize);
    std::uint64_t sent = 0;
    while (sent < length) {
      if (x.cancelled()) return Error{cancelledError()};
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - sent));
      const std::size_t got = std::fread(chunk.data(), 1, want, file->get());
      if (got == 0)
        return Error{std::ferror(file->get()) ? systemError(errno) : "the file became shorter while it was being sent"};
      DWORD written = 0;
      if (!WinHttpWriteData(x.request(), chunk.data(), static_cast<DWORD>(got), &written) || written != got)
        return Error{x.failure(GetLastError(), false)};
      sent += got;
      // The progress function is the caller's: looked at only while the caller still waits.
      run.whileWanted([&] {
        if (progress) progress(got, sent);
      });
    }
    auto status = x.receiveHead();
    if (!status) return Error{status.error()};
    std::string body;
    auto read = x.readBody([&](const char* data, std::size_t n) -> Status {
      body.append(data, n);
      return okStatus();
    });
    if (!read) return Error{read.error()};
    std::string text = decodeBody(body, x.contentType());
    if (*status < 200 || *status > 299) return Error{statusError(*status, text)};
    return text;
  });
}

Status UploadService::download(const TransferRequest& request, const ProgressFn& progress, CancelSignal* cancel) const {
  if (auto scheme = checkScheme(request.url); !scheme) return scheme;
  const Result<std::filesystem::path> checked = checkPath(request.filePath);
  if (!checked) return Error{checked.error()};
  if (auto valid = checkHeaders(request.headers); !valid) return valid;
  auto done = cancellable(cancel, [limits = limits_, request, path = *checked, &progress](Run& run) -> Result<std::string> {
    Exchange x(limits, run);
    if (auto opened = x.open(request.url, L"GET"); !opened) return Error{opened.error()};
    const std::wstring headers = headerLines(request.headers);
    if (!WinHttpSendRequest(x.request(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return Error{x.failure(GetLastError(), false)};
    auto status = x.receiveHead();
    if (!status) return Error{status.error()};
    const bool success = *status >= 200 && *status <= 299;
    File out;
    std::string errorBody;
    std::uint64_t received = 0;
    // The file is created, written and reported on only while the caller still waits.
    auto write = [&](const char* data, std::size_t n) -> Status {
      if (!out) out.reset(_wfopen(path.c_str(), L"wb"));
      if (!out) return Error{systemError(errno)};
      if (n && std::fwrite(data, 1, n, out.get()) != n) return Error{systemError(errno)};
      received += n;
      if (n && progress) progress(n, received);
      return okStatus();
    };
    auto wanted = [&](const char* data, std::size_t n) -> Status {
      Status written = okStatus();
      if (!run.whileWanted([&] { written = write(data, n); })) return Error{cancelledError()};
      return written;
    };
    auto read = x.readBody([&](const char* data, std::size_t n) -> Status {
      if (success) return wanted(data, n);
      errorBody.append(data, n);
      return okStatus();
    });
    if (!read) return Error{read.error()};
    if (!success) return Error{statusError(*status, decodeBody(errorBody, x.contentType()))};
    if (auto made = wanted(nullptr, 0); !made) return Error{made.error()};  // an empty body still gives the file
    if (std::fclose(out.release()) != 0) return Error{systemError(errno)};
    return std::string();
  });
  if (!done) return Error{done.error()};
  return okStatus();
}

}  // namespace veluna::services
