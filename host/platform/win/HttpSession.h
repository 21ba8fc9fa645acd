#pragma once
// The WinHTTP pieces the uploads and the self-update share: a session, an address split
// into its parts, one request opened on it, its answer's body read as it arrives.
// HTTPS through the system's certificate store, certificates and host names always
// verified. Any thread; handles are per call.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/Utf8.h"

namespace veluna::platform::win {

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct UrlParts {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;  // "/" at least
};

inline std::optional<UrlParts> splitUrl(const std::string& url) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) return std::nullopt;
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  UrlParts p;
  p.https = c.nScheme == INTERNET_SCHEME_HTTPS;
  p.host.assign(c.lpszHostName, c.dwHostNameLength);
  p.port = c.nPort;
  p.pathAndQuery.assign(c.lpszUrlPath ? c.lpszUrlPath : L"", c.dwUrlPathLength);
  if (c.lpszExtraInfo) p.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (p.pathAndQuery.empty()) p.pathAndQuery = L"/";
  return p;
}

// The text of a WinHTTP error code (they live in winhttp.dll's message table).
inline std::string httpErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : "WinHTTP error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Why WinHTTP refused the server's certificate, from its secure-failure report during the
// request. Watches one request from before it is sent; lives as long as its handle. The
// report comes on the thread of the call that fails.
class CertificateRefusal {
 public:
  void watch(HINTERNET request) {
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
    WinHttpSetStatusCallback(request, &CertificateRefusal::onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  }
  DWORD flags() const { return flags_.load(); }

 private:
  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !info || length < sizeof(DWORD)) return;
    reinterpret_cast<CertificateRefusal*>(context)->flags_ |= *static_cast<const DWORD*>(info);
  }
  std::atomic<DWORD> flags_{0};
};

// The text for a failed request: what was wrong with the server's certificate in plain
// words where the failure was the secure connection's, the system's text otherwise.
inline std::string requestErrorText(DWORD code, const CertificateRefusal& refusal, const std::wstring& host) {
  const DWORD f = refusal.flags();
  const std::string server = narrow(host);
  auto is = [&](DWORD flag, DWORD error) { return (f & flag) || code == error; };
  if (is(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA))
    return "The certificate of " + server + " is not trusted: no certificate authority this computer trusts issued it";
  if (is(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID))
    return "The certificate of " + server + " belongs to another host name";
  if (is(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID))
    return "The certificate of " + server + " has expired or is not valid yet";
  if (is(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED))
    return "The certificate of " + server + " has been revoked";
  if (is(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED))
    return "Whether the certificate of " + server + " has been revoked could not be checked";
  if (is(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT) ||
      is(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE))
    return "The certificate of " + server + " is not valid for a web server";
  if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
    return "No secure connection to " + server + " could be made: its certificate was refused or the secure handshake failed";
  return httpErrorText(code);
}

// A session with the system's proxy settings, redirects left to the caller.
inline Internet openSession() {
  Internet session(WinHttpOpen(L"VE-LUNA", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (session) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  }
  return session;
}

// A header of the answer as text; nullopt when absent.
inline std::optional<std::string> answerHeader(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  buf.resize(size / sizeof(wchar_t));
  return narrow(buf);
}

inline long answerStatus(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<long>(status);
}

inline std::optional<std::uint64_t> contentLength(HINTERNET request) {
  auto text = answerHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : *text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

// Whether a failed wait on the network ran out of time: WinHTTP's own code, or the
// socket's, which Wine passes on.
inline bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// Bounds the wait for the answer's head, which WinHttpSetTimeouts leaves alone (Wine's
// default is no limit at all). Set on the request before it is sent: its connection takes
// its limits then.
inline void limitHeadWait(HINTERNET request, DWORD ms) {
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
}

// Reads what has arrived of the answer's body, at most `size` bytes, waiting (up to the
// receive time limit) only while nothing has; `got` is 0 at the body's end. False when a
// call failed (GetLastError() says why). A read of a whole buffer may wait until it is
// full, which a server that trickles bytes never does, and it holds back the bytes that
// came before a silence.
inline bool readArrived(HINTERNET request, char* buffer, std::size_t size, DWORD& got) {
  got = 0;
  DWORD available = 0;
  if (!WinHttpQueryDataAvailable(request, &available)) return false;
  if (available == 0) return true;
  return WinHttpReadData(request, buffer, static_cast<DWORD>(std::min<std::size_t>(available, size)), &got) != 0;
}

// For a body that ended before its announced length, which is a connection that broke
// rather than the whole body: "The connection closed after {got} of the {announced} bytes
// announced". Nullopt for a whole body, and for 204 and 304, which carry none whatever
// their headers say.
inline std::optional<std::string> cutShortText(long status, std::optional<std::uint64_t> announced, std::uint64_t got) {
  if (!announced || got >= *announced || status == 204 || status == 304) return std::nullopt;
  return "The connection closed after " + std::to_string(got) + " of the " + std::to_string(*announced) +
         " bytes announced";
}

// An absolute address for a redirect's Location, which may be relative to `base`.
inline std::string resolveLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const auto schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + location;
  const auto pathStart = base.find('/', schemeEnd + 3);
  const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string dir = pathStart == std::string::npos ? "/" : base.substr(pathStart, base.find_first_of("?#", pathStart) - pathStart);
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + location;
}

}  // namespace veluna::platform::win
