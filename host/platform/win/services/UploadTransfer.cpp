// Windows: the transfers on WinHTTP with the system's certificate store. The request
// body streams from the file chunk by chunk; a cancel closes the request handle, which
// ends a wait on the network at once.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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

// One request: its handles, the cancel hook, and the texts of what went wrong.
class Exchange {
 public:
  Exchange(const UploadLimits& limits, CancelSignal* cancel) : limits_(limits), cancel_(cancel) {}
  ~Exchange() {
    if (cancel_) cancel_->setWaker({});
    closeRequest();
  }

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
    request_.store(r);
    if (cancel_) cancel_->setWaker([this] { closeRequest(); });
    return okStatus();
  }

  HINTERNET request() const { return request_.load(); }

  // The text for a failed WinHTTP call: the cancel's, a time limit's, or the system's.
  std::string failure(DWORD err, bool waitingForAnswer) const {
    if (cancel_ && cancel_->cancelled()) return UploadService::cancelledError();
    if (err == ERROR_WINHTTP_TIMEOUT) return waitingForAnswer ? noResponseText(limits_) : stallText(limits_);
    return httpErrorText(err);
  }
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }

  // Waits for the answer's head, up to the response limit: its status.
  Result<long> receiveHead() {
    const int stall = ms(limits_.stall), response = ms(limits_.response);
    WinHttpSetTimeouts(request(), stall, stall, stall, response);
    if (!WinHttpReceiveResponse(request(), nullptr)) return Error{failure(GetLastError(), true)};
    WinHttpSetTimeouts(request(), stall, stall, stall, stall);
    contentType_ = answerHeader(request(), WINHTTP_QUERY_CONTENT_TYPE).value_or("");
    return answerStatus(request());
  }

  // The answer's body, chunk by chunk.
  Status readBody(const std::function<Status(const char*, std::size_t)>& onBody) {
    std::vector<char> buffer(std::max<std::size_t>(limits_.chunkSize, 16 * 1024));
    for (;;) {
      if (cancelled()) return Error{UploadService::cancelledError()};
      DWORD got = 0;
      if (!WinHttpReadData(request(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
        return Error{failure(GetLastError(), false)};
      if (got == 0) return okStatus();
      if (auto kept = onBody(buffer.data(), got); !kept) return kept;
    }
  }
  const std::string& contentType() const { return contentType_; }

 private:
  void closeRequest() {
    if (HINTERNET r = request_.exchange(nullptr)) WinHttpCloseHandle(r);
  }

  UploadLimits limits_;
  CancelSignal* cancel_;
  Internet session_;
  Internet connection_;
  std::atomic<HINTERNET> request_{nullptr};
  std::string contentType_;
};

std::wstring headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) lines += name + ": " + value + "\r\n";
  return widen(lines);
}

}  // namespace

Result<std::string> UploadService::upload(const TransferRequest& request, const ProgressFn& progress,
                                          CancelSignal* cancel) const {
  if (auto allowed = checkPath(request.filePath); !allowed) return Error{allowed.error()};
  const std::filesystem::path path = std::filesystem::u8path(request.filePath);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Error{systemError(EISDIR)};
  File file(_wfopen(path.c_str(), L"rb"));
  if (!file) return Error{systemError(errno)};
  const std::uint64_t length = std::filesystem::file_size(path, ec);
  if (ec) return Error{ec.message()};
  if (auto valid = checkHeaders(request.headers); !valid) return Error{valid.error()};

  Exchange x(limits_, cancel);
  if (auto opened = x.open(request.url, L"POST"); !opened) return Error{opened.error()};
  const std::wstring headers = headerLines(request.headers);
  if (!WinHttpSendRequest(x.request(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(length), 0))
    return Error{x.failure(GetLastError(), false)};
  std::vector<char> chunk(limits_.chunkSize);
  std::uint64_t sent = 0;
  while (sent < length) {
    if (x.cancelled()) return Error{cancelledError()};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - sent));
    const std::size_t got = std::fread(chunk.data(), 1, want, file.get());
    if (got == 0) return Error{std::ferror(file.get()) ? systemError(errno) : "the file became shorter while it was being sent"};
    DWORD written = 0;
    if (!WinHttpWriteData(x.request(), chunk.data(), static_cast<DWORD>(got), &written) || written != got)
      return Error{x.failure(GetLastError(), false)};
    sent += got;
    if (progress) progress(got, sent);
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
}

Status UploadService::download(const TransferRequest& request, const ProgressFn& progress, CancelSignal* cancel) const {
  if (auto allowed = checkPath(request.filePath); !allowed) return allowed;
  if (auto valid = checkHeaders(request.headers); !valid) return valid;
  const std::filesystem::path path = std::filesystem::u8path(request.filePath);
  Exchange x(limits_, cancel);
  if (auto opened = x.open(request.url, L"GET"); !opened) return opened;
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
  auto read = x.readBody([&](const char* data, std::size_t n) -> Status {
    if (!success) {
      errorBody.append(data, n);
      return okStatus();
    }
    if (!out) out.reset(_wfopen(path.c_str(), L"wb"));
    if (!out) return Error{systemError(errno)};
    if (std::fwrite(data, 1, n, out.get()) != n) return Error{systemError(errno)};
    received += n;
    if (progress) progress(n, received);
    return okStatus();
  });
  if (!read) return read;
  if (!success) return Error{statusError(*status, decodeBody(errorBody, x.contentType()))};
  if (!out) out.reset(_wfopen(path.c_str(), L"wb"));  // an empty body still gives the file
  if (!out) return Error{systemError(errno)};
  if (std::fclose(out.release()) != 0) return Error{systemError(errno)};
  return okStatus();
}

}  // namespace veluna::services
