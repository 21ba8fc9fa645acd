// The transfers on WinHTTP (run under Wine), against a small HTTP server of the test's own
// on the loopback address: the file arrives whole with its length, progress is reported
// per chunk, the answer's status and body decide the result, a download lands in its file,
// the answer is read as it arrives within the time limits, and a cancel ends a transfer
// the server no longer serves.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/Responder.h"
#include "bridge/FileScope.h"
#include "services/UploadService.h"

using namespace veluna::services;
namespace fs = std::filesystem;

namespace {

// Answers one request after reading its head and its Content-Length body: sends the answer's
// pieces, each after its pause, and ends the connection (Answer) or holds it open without
// ending it (Hold); or holds it open without reading on (StopReading). A held connection
// stays open until the server is destroyed.
class OneShotServer {
 public:
  enum class Mode { Answer, StopReading, Hold };
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};  // before the piece is sent
  };

  explicit OneShotServer(std::string answer, Mode mode = Mode::Answer)
      : OneShotServer(std::vector<Piece>{{std::move(answer)}}, mode) {}
  OneShotServer(std::vector<Piece> answer, Mode mode) : answer_(std::move(answer)), mode_(mode) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (mode_ == Mode::StopReading) {
      int small = 4096;  // inherited by the accepted socket, so that the client's side fills up soon
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    closesocket(listener_);
    thread_.join();
  }
  std::string url(const std::string& path = "/upload") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string request() const {
    std::lock_guard lock(m_);
    return request_;
  }
  // Waits (boundedly) until the request holds at least `bytes`, or its head when 0.
  bool received(std::size_t bytes) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      const auto end = request_.find("\r\n\r\n");
      return end != std::string::npos && request_.size() >= end + 4 + bytes;
    });
  }

 private:
  void serve() {
    const SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    char buf[65536];
    std::size_t want = std::string::npos;
    for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) {
      std::lock_guard lock(m_);
      request_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
      const auto end = request_.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::string head = request_.substr(0, end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = head.find("content-length:");
        want = end + 4 + (at == std::string::npos ? 0 : std::stoull(head.substr(at + 15)));
        if (mode_ == Mode::StopReading) break;
      }
      if (want != std::string::npos && request_.size() >= want) break;
    }
    if (mode_ != Mode::StopReading) {
      for (const Piece& piece : answer_) {
        std::unique_lock lock(m_);
        if (cv_.wait_for(lock, piece.pause, [&] { return stop_; })) break;
        lock.unlock();
        send(s, piece.bytes.data(), static_cast<int>(piece.bytes.size()), 0);
      }
    }
    if (mode_ == Mode::Answer) {
      shutdown(s, SD_SEND);
    } else {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stop_; });
    }
    closesocket(s);
  }

  std::vector<Piece> answer_;
  Mode mode_;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stop_ = false;
  std::string request_;
  std::thread thread_;
};

struct TempFile {
  explicit TempFile(const std::string& bytes, const fs::path& stem = L"vl-upload-") {
    std::random_device rd;
    path = fs::temp_directory_path() / (stem.wstring() + std::to_wstring(rd()) + L".bin");
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
  std::string utf8() const {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
  }
  fs::path path;
};

std::string body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) & 0xff);
  return s;
}

}  // namespace

TEST(WinHttpUpload, SendsTheFileWholeAndReportsEachChunk) {
  const std::string content = body(600 * 1024 + 17);
  TempFile file(content);
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=windows-1252\r\nContent-Length: 3\r\n"
                       "Connection: close\r\n\r\nok\xe9");
  UploadLimits limits;
  limits.chunkSize = 256 * 1024;
  UploadService service(limits);
  std::vector<std::uint64_t> chunks;
  std::uint64_t last = 0;
  auto answer = service.upload({server.url(), file.utf8(), {{"X-Device", "amp 1"}}},
                               [&](std::uint64_t chunk, std::uint64_t total) {
                                 chunks.push_back(chunk);
                                 last = total;
                               });
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "ok\xc3\xa9");  // decoded from the answer's charset
  EXPECT_THAT(chunks, ::testing::ElementsAre(256 * 1024, 256 * 1024, 88 * 1024 + 17));
  EXPECT_EQ(last, content.size());
  const std::string req = server.request();
  EXPECT_EQ(req.rfind("POST /upload HTTP/1.1\r\n", 0), 0u) << req.substr(0, 200);
  EXPECT_NE(req.find("X-Device: amp 1\r\n"), std::string::npos);
  EXPECT_NE(req.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
  ASSERT_GE(req.size(), content.size());
  EXPECT_TRUE(req.substr(req.size() - content.size()) == content) << "the body differs";
}

TEST(WinHttpUpload, AFailureStatusIsAnErrorWithTheBody) {
  TempFile file("firmware");
  OneShotServer server("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
  auto answer = UploadService().upload({server.url(), file.utf8(), {}}, {});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "request failed with status code 500: busy");
  EXPECT_FALSE(UploadService().upload({server.url(), file.utf8(), {{"Bad\nName", "x"}}}, {}).ok());
}

TEST(WinHttpUpload, DownloadLandsInItsFile) {
  const std::string content = body(300 * 1024);
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                       "\r\nConnection: close\r\n\r\n" + content);
  TempFile target("");
  std::uint64_t got = 0;
  auto done = UploadService().download({server.url("/file"), target.utf8(), {}},
                                       [&](std::uint64_t, std::uint64_t total) { got = total; });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(got, content.size());
  std::ifstream in(target.path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(saved == content) << saved.size();
}

// The page names files in UTF-8; the scope must see the same file the transfer opens, also
// where its name is not in the system's code page.
TEST(WinHttpUpload, ANonAsciiFileNameReachesTheScopeAndTheTransferAsItself) {
  TempFile file("firmware", L"Gr\u00fc\u00dfe \u65e5\u672c-");
  TempFile target("", L"Ordner-\u00e4\u2713-");
  std::vector<fs::path> asked;
  UploadService service({}, [&](const fs::path& p) {
    asked.push_back(p);
    return p == file.path || p == target.path;
  });
  OneShotServer up("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  auto sent = service.upload({up.url(), file.utf8(), {}}, {});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_NE(up.request().find("\r\n\r\nfirmware"), std::string::npos);
  OneShotServer down("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nbytes");
  auto got = service.download({down.url("/file"), target.utf8(), {}}, {});
  ASSERT_TRUE(got.ok()) << got.error();
  std::ifstream in(target.path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "bytes");
  EXPECT_THAT(asked, ::testing::ElementsAre(file.path, target.path));
}

// The page's path is checked and opened in its canonical form: an object-manager
// spelling, which the path functions read as a folder "??" and opening reaches the file
// by, is refused by the scope; an address other than http or https is sent nowhere.
TEST(WinHttpUpload, ObjectManagerPathsAndOtherSchemesAreRefusedBeforeAnythingOpens) {
  TempFile file("secret");
  veluna::bridge::FileScope scope;
  scope.allow("**");
  UploadService service({}, [&](const fs::path& p) { return scope.isAllowed(p); });
  const std::string text = file.utf8();
  const std::string noDrive = text.substr(2);
  for (const std::string& page : std::vector<std::string>{"\\??\\UNC\\localhost\\" + text.substr(0, 1) + "$" + noDrive,
                                                         "\\??\\UNC\\server\\share\\x.bin", "\\??\\pipe\\x"}) {
    auto up = service.upload({"http://127.0.0.1:9/", page, {}}, {});
    EXPECT_EQ(up.ok() ? "" : up.error(), "path not allowed on the configured scope: " + page);
    auto down = service.download({"http://127.0.0.1:9/", page, {}}, {});
    EXPECT_EQ(down.ok() ? "" : down.error(), "path not allowed on the configured scope: " + page);
  }
  for (const std::string url : {"file:///C:/x", "gopher://127.0.0.1:9/", "127.0.0.1:9/x"}) {
    auto up = service.upload({url, text, {}}, {});
    EXPECT_EQ(up.ok() ? "" : up.error(), "unsupported address: " + url);
  }
}

namespace {

using veluna::bridge::Json;

struct Answer {
  bool ok = false;
  Json value;
};

// One call of a handler as the bridge makes it, answered synchronously.
Answer call(const veluna::bridge::CommandHandler& handler, const Json& args) {
  std::promise<Answer> p;
  auto reply = veluna::bridge::makeResponder([&](bool ok, Json v) { p.set_value({ok, std::move(v)}); });
  handler(args, veluna::bridge::CallContext{"main", nullptr}, reply);
  return p.get_future().get();
}

}  // namespace

TEST(WinHttpUpload, CancelEndsATransferTheServerNoLongerServes) {
  // Mid-body against a server that stopped reading, and after the last byte against one that
  // never answers: the limits are far away, so only the cancel can end either in time.
  struct Case {
    const char* what;
    bool upload;
    OneShotServer::Mode mode;
    std::size_t size;
    std::size_t underway;  // body bytes the server has seen once the transfer is stuck
  };
  const Case cases[] = {
      {"upload mid-body", true, OneShotServer::Mode::StopReading, 16u << 20, 0},
      {"upload waiting for the answer", true, OneShotServer::Mode::Hold, 100000, 100000},
      {"download waiting for the answer", false, OneShotServer::Mode::Hold, 0, 0},
  };
  UploadService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneShotServer server("", c.mode);
    TempFile file(body(c.size));
    if (!c.upload) fs::remove(file.path);  // where the download would land
    const auto handler = c.upload ? service.uploadHandler() : service.downloadHandler();
    const Json args{{"id", 41}, {"url", server.url()}, {"filePath", file.utf8()}, {"headers", Json::object()}};
    auto running = std::async(std::launch::async, [&] { return call(handler, args); });
    ASSERT_TRUE(server.received(c.underway));
    // The same id cannot start a second transfer while the first one runs.
    const Answer twice = call(handler, args);
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.value, "a transfer with id 41 is already running");

    const auto asked = std::chrono::steady_clock::now();
    const Answer cancelled = call(service.cancelHandler(), Json{{"id", 41}});
    ASSERT_TRUE(cancelled.ok) << cancelled.value;
    EXPECT_EQ(cancelled.value, true);
    const Answer a = running.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "the transfer was cancelled");
    std::printf("%s: the transfer answered %.1f ms after the cancel\n", c.what,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    // Ended: the id is free again, and cancelling it finds nothing.
    EXPECT_EQ(call(service.cancelHandler(), Json{{"id", 41}}).value, false);
    if (!c.upload) {
      EXPECT_FALSE(fs::exists(file.path));
    }
  }
}

// The answer as a device may give it, with small limits, through both transfers: what has
// arrived is passed on as it arrives, each silence ends at its limit with that limit's text
// (Wine reports the socket's code for it), and a body shorter than announced is a failure.
TEST(WinHttpUpload, TheAnswerIsReadAsItArrivesWithinTheLimits) {
  using namespace std::chrono_literals;
  using Piece = OneShotServer::Piece;
  using Mode = OneShotServer::Mode;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n";
  auto trickle = [&](int bytes) {
    std::vector<Piece> pieces{{head}};
    for (int i = 0; i < bytes; ++i) pieces.push_back({"x", 50ms});
    return pieces;
  };
  const std::string stalled = "the transfer made no progress for 300 ms";
  struct Case {
    const char* what;
    std::vector<Piece> answer;
    Mode mode;
    std::size_t fileSize;
    bool download;         // also through the download (which sends no body)
    std::string error;     // empty: the whole body is the result
    std::uint64_t passed;  // body bytes the download has passed on by its end
  };
  const Case cases[] = {
      {"a trickle that keeps moving", trickle(8), Mode::Answer, 8, true, "", 8},
      {"a trickle that falls silent", trickle(3), Mode::Hold, 8, true, stalled, 3},
      {"silence after the head", {{head}}, Mode::Hold, 8, true, stalled, 0},
      {"a body cut short", {{head + "abc"}}, Mode::Answer, 8, true,
       "The connection closed after 3 of the 8 bytes announced", 3},
      {"no answer", {{""}}, Mode::Hold, 8, true, "no response from the server within 500 ms after the last byte was sent", 0},
      {"a device that stops reading the body", {{""}}, Mode::StopReading, 16u << 20, false, stalled, 0},
  };
  UploadLimits limits;
  limits.stall = 300ms;
  limits.response = 500ms;
  const UploadService service(limits);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(body(c.fileSize));
    {
      OneShotServer server(c.answer, c.mode);
      auto answer = service.upload({server.url(), file.utf8(), {}}, {});
      if (c.error.empty()) {
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(*answer, "xxxxxxxx");
      } else {
        EXPECT_EQ(answer.ok() ? "" : answer.error(), c.error);
      }
    }
    if (!c.download) continue;
    OneShotServer server(c.answer, c.mode);
    TempFile target("");
    std::vector<std::uint64_t> pieces;
    std::uint64_t passed = 0;
    auto done = service.download({server.url("/file"), target.utf8(), {}}, [&](std::uint64_t n, std::uint64_t total) {
      pieces.push_back(n);
      passed = total;
    });
    if (c.error.empty()) {
      EXPECT_TRUE(done.ok()) << done.error();
    } else {
      EXPECT_EQ(done.ok() ? "" : done.error(), c.error);
    }
    EXPECT_EQ(passed, c.passed);
    // A trickle (pieces after the head) is passed on as it comes, not once it has all come.
    if (c.answer.size() > 2) {
      EXPECT_GT(pieces.size(), 1u);
    }
  }
}
