// Windows: httpGet with WinHTTP and the system's certificate store. Redirects are
// followed here, one request at a time, so that each target is checked before anything
// is sent to it.
#include "update/HttpGet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/win/HttpSession.h"
#include "update/FileOpen.h"

namespace veluna::update {
namespace {

using Clock = std::chrono::steady_clock;
using namespace platform::win;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool success(long status) { return status >= 200 && status <= 299; }

std::string writeFailedText(int err) { return std::string("Could not write the download: ") + std::strerror(err); }

int clampMs(std::chrono::milliseconds ms) {
  return ms.count() <= 0 ? 1 : ms.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms.count());
}

}  // namespace

void ensureHttpReady() {}

Result<HttpAnswer> httpGet(const std::string& url, const HttpGetOptions& options) {
  if (options.httpsOnly && !isHttpsUrl(url)) return Error{httpNotHttpsText(url)};
  // WinHTTP trusts the system's store only; an extra authority cannot be added per request.
  if (options.caFile) return Error{"Extra certificate authorities are not supported by the Windows HTTP client"};
  std::unique_ptr<std::FILE, FileCloser> file;
  if (options.toFile) {
    // "x": a file that is already there is not ours to overwrite.
    file.reset(openFile(*options.toFile, "wbx"));
    if (!file) return Error{writeFailedText(errno)};
  }
  auto cleanUp = [&] {
    if (!options.toFile) return;
    file.reset();
    std::error_code ec;
    std::filesystem::remove(*options.toFile, ec);
  };
  auto failed = [&](std::string text) -> Result<HttpAnswer> {
    cleanUp();
    return Error{std::move(text)};
  };

  Internet session = openSession();
  if (!session) return failed("the HTTP client could not be created: " + httpErrorText(GetLastError()));
  const bool limited = options.totalTimeout.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *options.totalTimeout : Clock::time_point::max();
  const std::uint64_t limit = options.maxBodyBytes.value_or(UINT64_MAX);
  const std::wstring accept = widen("Accept: " + options.accept);
  HttpAnswer answer;
  std::string current = url;
  std::vector<char> buffer(256 * 1024);  // one progress event per chunk, as on Linux

  for (int redirects = 0;; ++redirects) {
    auto parts = splitUrl(current);
    if (!parts) return failed("Could not parse the address: " + current);
    auto timedOut = [&] { return limited && Clock::now() >= deadline; };
    // A wait for the system that ran out near the deadline was cut to what was left of the
    // total limit, which ended it (the system's timer may end it a little before; Wine
    // gives the socket's code).
    auto endedByDeadline = [&](DWORD err) {
      return timedOut() || (limited && isTimeout(err) && Clock::now() + std::chrono::milliseconds(200) >= deadline);
    };
    // The stall limit bounds each wait for data; the total limit whatever is left of it.
    auto waitMs = [&]() {
      std::chrono::milliseconds wait = options.stallTimeout ? std::chrono::milliseconds(*options.stallTimeout)
                                                            : std::chrono::milliseconds(0x7fffffff);
      if (limited) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      return clampMs(wait);
    };
    const int connectMs = clampMs(std::chrono::milliseconds(options.connectTimeout));
    WinHttpSetTimeouts(session.get(), connectMs, connectMs, waitMs(), waitMs());
    Internet connection(WinHttpConnect(session.get(), parts->host.c_str(), parts->port, 0));
    if (!connection) return failed(httpErrorText(GetLastError()));
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", parts->pathAndQuery.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts->https ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed(httpErrorText(GetLastError()));
    CertificateRefusal refusal;
    refusal.watch(request.get());
    // The wait for the head is bounded like any other wait for data.
    limitHeadWait(request.get(), static_cast<DWORD>(waitMs()));
    if (!WinHttpSendRequest(request.get(), accept.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      const DWORD err = GetLastError();
      if (endedByDeadline(err)) return failed(httpTimedOutText(*options.totalTimeout));
      return failed(requestErrorText(err, refusal, parts->host));
    }
    const long status = answerStatus(request.get());
    const std::optional<std::uint64_t> announced = contentLength(request.get());
    if (announced && *announced > limit) return failed(httpTooLargeText(*options.maxBodyBytes));
    const auto location = answerHeader(request.get(), WINHTTP_QUERY_LOCATION);
    const bool redirect = status >= 300 && status <= 399 && location;
    const bool keep = success(status);
    // Every body is read (a redirect's or an error's is dropped), within the bounds.
    std::uint64_t hopBytes = 0;
    for (;;) {
      if (options.stopped && options.stopped()) return failed(httpStoppedText());
      WinHttpSetTimeouts(request.get(), connectMs, connectMs, waitMs(), waitMs());
      DWORD got = 0;
      if (!readArrived(request.get(), buffer.data(), buffer.size(), got)) {
        const DWORD err = GetLastError();
        if (endedByDeadline(err)) return failed(httpTimedOutText(*options.totalTimeout));
        return failed(httpErrorText(err));
      }
      if (got == 0) break;
      if (got > limit - hopBytes) return failed(httpTooLargeText(*options.maxBodyBytes));
      hopBytes += got;
      if (timedOut()) return failed(httpTimedOutText(*options.totalTimeout));
      if (!keep) continue;
      if (file) {
        if (std::fwrite(buffer.data(), 1, got, file.get()) != got) return failed(writeFailedText(errno ? errno : EIO));
      } else {
        answer.body.insert(answer.body.end(), buffer.data(), buffer.data() + got);
      }
      answer.bodyBytes += got;
      if (options.onChunk) options.onChunk(got, announced);
    }
    if (auto cut = cutShortText(status, announced, hopBytes)) return failed(std::move(*cut));
    if (redirect) {
      if (redirects == options.maxRedirects) return failed(httpTooManyRedirectsText(options.maxRedirects));
      current = resolveLocation(current, *location);
      if (options.httpsOnly && !isHttpsUrl(current)) return failed(httpRedirectNotHttpsText(current));
      continue;
    }
    answer.status = status;
    break;
  }
  if (file) {
    if (std::fflush(file.get()) != 0) return failed(writeFailedText(errno));
    if (std::fclose(file.release()) != 0) return failed(writeFailedText(errno));
  }
  if (options.toFile && !success(answer.status)) cleanUp();
  return answer;
}

}  // namespace veluna::update
