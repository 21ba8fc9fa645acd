// The upload command against a local HTTP server that records what it receives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "bridge/Responder.h"
#include "services/UploadService.h"

namespace veluna::services {
namespace {

using namespace ::testing;
using bridge::Json;
namespace fs = std::filesystem;

// What one connection does once the request head has arrived.
struct Behaviour {
  int status = 200;
  std::string body = "ok";
  std::string contentType = "text/plain";
  std::optional<std::size_t> dropAfter = std::nullopt;  // close after this many body bytes
  bool stopReading = false;              // never read the body
  bool neverAnswer = false;              // read the body, then stay silent
  int waitForConnections = 0;            // answer only once this many requests are whole
};

struct Received {
  std::string head;  // request line and headers, up to the blank line
  std::string body;
};

class RecordingServer {
 public:
  explicit RecordingServer(Behaviour b = {}) : behaviour_(std::move(b)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (behaviour_.stopReading) {
      int small = 4096;  // so that the client's side fills up quickly
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~RecordingServer() {
    stop_ = true;
    cv_.notify_all();
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  std::string url(const std::string& path = "/api/firmware") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Received> received() {
    std::lock_guard lock(m_);
    return received_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // Reads into buf until pred holds; false when the peer closed or the server stops.
  bool readMore(int c, std::string& buf) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r == 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  void idle() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return stop_.load(); });
  }

  void serve(int c) {
    std::string buf;
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(c, buf)) return (void)::close(c);
    Received r{buf.substr(0, end + 2), buf.substr(end + 4)};
    std::size_t length = 0;
    std::string lower = r.head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (auto at = lower.find("\r\ncontent-length: "); at != std::string::npos) length = std::stoull(lower.substr(at + 18));
    const Behaviour& b = behaviour_;
    auto record = [&] {
      std::lock_guard lock(m_);
      received_.push_back(r);
    };
    if (b.stopReading) {
      record();
      idle();
      return (void)::close(c);
    }
    while (r.body.size() < length) {
      if (b.dropAfter && r.body.size() >= *b.dropAfter) {
        record();
        // Reset rather than a polite close, as a device that reboots would.
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return (void)::close(c);
      }
      if (!readMore(c, r.body)) break;
    }
    record();
    if (b.neverAnswer) {
      idle();
      return (void)::close(c);
    }
    int status = b.status;
    std::string body = b.body;
    if (b.waitForConnections > 0) {
      std::unique_lock lock(m_);
      ++whole_;
      cv_.notify_all();
      // Bounded, so a client that sends one request at a time fails the test instead of hanging it.
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return whole_ >= b.waitForConnections || stop_; })) {
        status = 503;
        body = "requests did not arrive in parallel";
      }
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    if (status != 204) answer += "Content-Type: " + b.contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    answer += "\r\n";
    if (status != 204) answer += body;
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    std::string rest;
    while (readMore(c, rest) && rest.size() < (1u << 20)) {
    }
    ::close(c);
  }

  Behaviour behaviour_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable cv_;
  int whole_ = 0;
  std::vector<Received> received_;
};

struct Emitted {
  std::string window, event;
  Json payload;
};

class FakeEvents : public bridge::EventSink {
 public:
  void emitAll(const std::string& event, Json payload) override { emitTo("", event, std::move(payload)); }
  void emitTo(const std::string& window, const std::string& event, Json payload) override {
    std::lock_guard lock(m_);
    emitted_.push_back({window, event, std::move(payload)});
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(m_);
    return emitted_;
  }

 private:
  std::mutex m_;
  std::vector<Emitted> emitted_;
};

struct Answer {
  bool ok = false;
  Json value;
};

class UploadTest : public Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "vl-upload-test-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(t.data()));
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path makeFile(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937_64 rng(size);
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t word = rng();
      std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  Answer cancel(const UploadService& service, Json args) {
    std::promise<Answer> p;
    auto reply = bridge::makeResponder([&](bool ok, Json v) { p.set_value({ok, std::move(v)}); });
    service.cancelHandler()(args, bridge::CallContext{"main", &events_}, reply);
    return p.get_future().get();
  }
  // Polls for a state of the test server; fails the test after a generous bound.
  static bool eventually(const std::function<bool()>& pred) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  Answer call(const UploadService& service, Json args, bool upload = true) {
    std::promise<Answer> p;
    auto reply = bridge::makeResponder([&](bool ok, Json v) { p.set_value({ok, std::move(v)}); });
    bridge::CallContext ctx{"main", &events_};
    (upload ? service.uploadHandler() : service.downloadHandler())(args, ctx, reply);
    return p.get_future().get();
  }
  static Json args(const std::string& url, const fs::path& file, Json headers = Json::object(), std::uint32_t id = 7) {
    return Json{{"id", id}, {"url", url}, {"filePath", file.string()}, {"headers", std::move(headers)}};
  }

  fs::path dir_;
  FakeEvents events_;
};

TEST_F(UploadTest, SendsTheFileExactlyWithLengthFirstAndReportsEachChunk) {
  RecordingServer server;
  const std::size_t size = 3 * 256 * 1024 + 12345;  // several chunks, the last one short
  fs::path file = makeFile("fw.bin", size);
  UploadService service;
  Answer a = call(service, args(server.url(), file, Json{{"Content-Type", "application/octet-stream"}, {"X-Batch", "3"}}));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "ok");

  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, contents(file));
  const std::string& head = got[0].head;
  EXPECT_THAT(head, StartsWith("POST /api/firmware HTTP/1.1\r\n"));
  auto at = [&](const std::string& line) { return head.find("\r\n" + line + "\r\n"); };
  ASSERT_NE(at("Content-Length: " + std::to_string(size)), std::string::npos) << head;
  ASSERT_NE(at("Content-Type: application/octet-stream"), std::string::npos) << head;
  EXPECT_LT(at("Content-Length: " + std::to_string(size)), at("Content-Type: application/octet-stream"));
  EXPECT_LT(at("Content-Type: application/octet-stream"), at("X-Batch: 3"));
  EXPECT_THAT(head, Not(HasSubstr("Expect:")));
  EXPECT_THAT(head, Not(HasSubstr("x-www-form-urlencoded")));

  auto emitted = events_.emitted();
  ASSERT_GE(emitted.size(), 4u);
  std::uint64_t total = 0;
  for (const auto& e : emitted) {
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(e.event, "upload://progress");
    EXPECT_EQ(e.payload.dump().substr(0, 16), "{\"id\":7,\"progres") << e.payload;
    total += e.payload["progress"].get<std::uint64_t>();
    EXPECT_EQ(e.payload["total"], total);
    EXPECT_GT(e.payload["progress"].get<std::uint64_t>(), 0u);
  }
  EXPECT_EQ(emitted.back().payload["total"], size);
}

TEST_F(UploadTest, EmptyFileSendsNoReportAndZeroLength) {
  RecordingServer server;
  UploadService service;
  Answer a = call(service, args(server.url(), makeFile("empty.bin", 0)));
  ASSERT_TRUE(a.ok) << a.value;
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0].head, HasSubstr("\r\nContent-Length: 0\r\n"));
  EXPECT_EQ(got[0].body, "");
  EXPECT_TRUE(events_.emitted().empty());
}

TEST_F(UploadTest, AnswerStatusAndCharsetDecideTheResult) {
  struct Case {
    Behaviour behaviour;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {{.status = 204, .body = ""}, true, ""},
      {{.status = 500, .body = "busy"}, false, "request failed with status code 500: busy"},
      {{.status = 404, .body = ""}, false, "request failed with status code 404: "},
      {{.status = 200, .body = "\xE9t\xE9", .contentType = "text/plain; charset=ISO-8859-1"}, true, "\xC3\xA9t\xC3\xA9"},
      {{.status = 201, .body = "caf\xC3\xA9", .contentType = "application/json"}, true, "caf\xC3\xA9"},
      {{.status = 200, .body = "a\xFF" "b", .contentType = "text/plain"}, true, "a\xEF\xBF\xBD" "b"},
  };
  fs::path file = makeFile("fw.bin", 1000);
  UploadService service;
  for (const auto& c : cases) {
    RecordingServer server(c.behaviour);
    Answer a = call(service, args(server.url(), file));
    EXPECT_EQ(a.ok, c.ok) << c.behaviour.status;
    EXPECT_EQ(a.value, c.value) << c.behaviour.status;
    EXPECT_EQ(server.received().at(0).body.size(), 1000u);
  }
}

TEST_F(UploadTest, FileAndConnectionFailuresCarryTheirTexts) {
  UploadService service;
  RecordingServer server;
  Answer missing = call(service, args(server.url(), dir_ / "gone.bin"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "No such file or directory");
  Answer folder = call(service, args(server.url(), dir_));
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.value, "Is a directory");
  EXPECT_TRUE(server.received().empty());

  // A port nobody listens on: take one from the system and close it again.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  Answer refused = call(service, args("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/firmware",
                                      makeFile("fw.bin", 10)));
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.value.get<std::string>(), HasSubstr("Failed to connect to 127.0.0.1 port"));
}

TEST_F(UploadTest, ConnectionDroppedMidBodyFails) {
  RecordingServer server({.dropAfter = 100000});
  UploadService service;
  Answer a = call(service, args(server.url(), makeFile("fw.bin", 8 << 20)));
  EXPECT_FALSE(a.ok);
  EXPECT_THAT(a.value.get<std::string>(), Not(StartsWith("request failed")));
  EXPECT_THAT(a.value.get<std::string>(), Not(IsEmpty()));
}

TEST_F(UploadTest, SilentServersAreGivenUpOn) {
  UploadLimits limits;
  limits.stall = std::chrono::seconds(1);
  limits.response = std::chrono::seconds(2);
  UploadService service(limits);
  {
    RecordingServer stuck({.stopReading = true});
    Answer a = call(service, args(stuck.url(), makeFile("big.bin", 16 << 20)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "the transfer made no progress for 1 s");
  }
  {
    RecordingServer silent({.neverAnswer = true});
    Answer a = call(service, args(silent.url(), makeFile("fw.bin", 100000)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "no response from the server within 2 s after the last byte was sent");
    EXPECT_EQ(silent.received().at(0).body.size(), 100000u);
  }
}

TEST_F(UploadTest, TwentyUploadsRunAtOnce) {
  // The server answers only once all 20 requests have arrived whole.
  RecordingServer server({.waitForConnections = 20});
  UploadService service;
  fs::path file = makeFile("fw.bin", 300000);
  std::vector<std::future<Answer>> answers;
  for (std::uint32_t id = 1; id <= 20; ++id)
    answers.push_back(std::async(std::launch::async, [&, id] { return call(service, args(server.url(), file, {}, id)); }));
  for (auto& f : answers) {
    Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, "ok");
  }
  std::map<std::uint32_t, std::uint64_t> last;
  for (const auto& e : events_.emitted()) last[e.payload["id"].get<std::uint32_t>()] = e.payload["total"];
  EXPECT_EQ(last.size(), 20u);
  for (auto& [id, total] : last) EXPECT_EQ(total, 300000u) << id;
}

TEST_F(UploadTest, CancelStopsARunningTransferWithItsOwnText) {
  // Mid-body against a server that stopped reading, and after the last byte against one that
  // never answers: the limits are far away, so only the cancel can end either in time.
  struct Case {
    const char* what;
    Behaviour behaviour;
    std::size_t size;
    std::function<bool(const std::vector<Received>&)> underway;
  };
  const Case cases[] = {
      {"mid-body", {.stopReading = true}, 16 << 20, [](const auto& got) { return !got.empty(); }},
      {"waiting for the answer", {.neverAnswer = true}, 100000,
       [](const auto& got) { return !got.empty() && got[0].body.size() == 100000u; }},
  };
  UploadService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingServer server(c.behaviour);
    fs::path file = makeFile("fw.bin", c.size);
    auto running = std::async(std::launch::async, [&] { return call(service, args(server.url(), file, {}, 41)); });
    ASSERT_TRUE(eventually([&] { return c.underway(server.received()); }));
    // The same id cannot start a second transfer while the first one runs.
    Answer twice = call(service, args(server.url(), file, {}, 41));
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.value, "a transfer with id 41 is already running");

    auto asked = std::chrono::steady_clock::now();
    Answer cancelled = cancel(service, Json{{"id", 41}});
    ASSERT_TRUE(cancelled.ok) << cancelled.value;
    EXPECT_EQ(cancelled.value, true);
    Answer a = running.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, UploadService::cancelledError());
    EXPECT_EQ(a.value, "the transfer was cancelled");
    std::printf("%s: the upload answered %.1f ms after the cancel\n", c.what,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    // Ended: the id is free again, and cancelling it finds nothing.
    EXPECT_EQ(cancel(service, Json{{"id", 41}}).value, false);
  }
}

TEST_F(UploadTest, CancelFindsOnlyRunningTransfersAndChecksItsArguments) {
  RecordingServer server;
  UploadService service;
  UploadService copy = service;  // the handlers the bridge holds are copies: one table
  ASSERT_TRUE(call(service, args(server.url(), makeFile("fw.bin", 1000), {}, 5)).ok);
  EXPECT_EQ(cancel(copy, Json{{"id", 5}}).value, false);
  EXPECT_EQ(cancel(copy, Json{{"id", 6}}).value, false);
  for (const Json& bad : {Json{{"id", -1}}, Json{{"id", "5"}}, Json::object(), Json(5), Json{{"id", 4294967296ull}}}) {
    Answer r = cancel(service, bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.value, "invalid args for command cancel: `id` must be an unsigned 32-bit integer") << bad;
  }
}

TEST_F(UploadTest, MalformedCallsSendNothing) {
  RecordingServer server;
  UploadService service;
  fs::path file = makeFile("fw.bin", 10);
  const Json bad[] = {
      Json{{"url", server.url()}, {"filePath", file.string()}, {"headers", Json::object()}},
      Json{{"id", -1}, {"url", server.url()}, {"filePath", file.string()}},
      Json{{"id", 1}, {"url", server.url()}, {"filePath", file.string()}, {"headers", {{"X-A", 5}}}},
      args(server.url(), file, Json{{"X-A", "v\r\nX-Injected: 1"}}),
      args(server.url(), file, Json{{"Bad Name", "v"}}),
      args("file://" + (dir_ / "out").string(), file),
  };
  for (const auto& a : bad) {
    Answer r = call(service, a);
    EXPECT_FALSE(r.ok) << a;
    EXPECT_TRUE(r.value.is_string());
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(UploadTest, PathsOutsideTheFileScopeAreNotTouched) {
  RecordingServer server;
  fs::path secret = makeFile(".persisted-scope", 10);
  UploadService service({}, [&](const fs::path& p) { return p.filename() != ".persisted-scope"; });
  Answer up = call(service, args(server.url(), secret));
  EXPECT_FALSE(up.ok);
  EXPECT_EQ(up.value, "path not allowed on the configured scope: " + secret.string());
  Answer down = call(service, args(server.url(), secret), /*upload=*/false);
  EXPECT_EQ(down.value, "path not allowed on the configured scope: " + secret.string());
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(contents(secret).size(), 10u);
}

// The scope is asked about the canonical path, and that path is what the transfer opens:
// a link or ".." in the page's text cannot show the check one file and open another.
TEST_F(UploadTest, TheScopeChecksAndTheTransferOpensTheCanonicalPath) {
  fs::path secret = makeFile(".persisted-scope", 10);
  fs::path firmware = makeFile("fw.bin", 300);
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "via-link");
  fs::create_symlink(secret, dir_ / "innocent.bin");
  std::vector<fs::path> asked;
  UploadService service({}, [&](const fs::path& p) {
    asked.push_back(p);
    return p.filename() != ".persisted-scope";
  });
  RecordingServer server;
  Answer up = call(service, args(server.url(), dir_ / "real" / ".." / "fw.bin"));
  ASSERT_TRUE(up.ok) << up.value;
  EXPECT_EQ(server.received().at(0).body, contents(firmware));
  for (const fs::path& page : {dir_ / "innocent.bin", dir_ / "via-link" / ".." / ".persisted-scope"}) {
    for (bool upload : {true, false}) {
      Answer a = call(service, args(server.url(), page), upload);
      EXPECT_EQ(a.value, "path not allowed on the configured scope: " + page.string()) << page;
    }
  }
  Answer down = call(service, args(server.url("/file"), dir_ / "via-link" / "saved.bin"), /*upload=*/false);
  ASSERT_TRUE(down.ok) << down.value;
  EXPECT_TRUE(fs::exists(dir_ / "real" / "saved.bin"));
  const fs::path real = fs::canonical(dir_);
  EXPECT_THAT(asked, ElementsAre(real / "fw.bin", real / ".persisted-scope", real / ".persisted-scope",
                                 real / ".persisted-scope", real / ".persisted-scope", real / "real" / "saved.bin"));
  EXPECT_EQ(contents(secret).size(), 10u);
}

// Only http and https go to the HTTP client; anything else is refused before it, and
// nothing is sent or written.
TEST_F(UploadTest, OnlyHttpAndHttpsAddressesAreSent) {
  RecordingServer server;
  UploadService service;
  fs::path file = makeFile("fw.bin", 10);
  const std::string hostPort = server.url().substr(std::string("http://").size());
  for (const std::string& url : {"gopher://" + hostPort, "ftp://" + hostPort, "dict://" + hostPort, hostPort,
                                 "file://" + (dir_ / "out").string(), " http://" + hostPort, "http:/" + hostPort}) {
    for (bool upload : {true, false}) {
      Answer a = call(service, args(url, upload ? file : dir_ / "out"), upload);
      EXPECT_EQ(a.value, "unsupported address: " + url) << url;
    }
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  Answer upper = call(service, args("HTTP://" + hostPort, file));
  EXPECT_TRUE(upper.ok) << upper.value;
}

TEST_F(UploadTest, DownloadSavesTheBodyOnSuccessOnly) {
  UploadService service;
  {
    RecordingServer server({.status = 200, .body = std::string(700000, 'z')});
    Answer a = call(service, args(server.url("/file"), dir_ / "saved.bin"), /*upload=*/false);
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(contents(dir_ / "saved.bin"), std::string(700000, 'z'));
    auto emitted = events_.emitted();
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted.back().event, "download://progress");
    EXPECT_EQ(emitted.back().payload["total"], 700000u);
    EXPECT_THAT(server.received().at(0).head, StartsWith("GET /file HTTP/1.1\r\n"));
  }
  {
    RecordingServer server({.status = 500, .body = "busy"});
    Answer a = call(service, args(server.url("/file"), dir_ / "not-saved.bin"), false);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "request failed with status code 500: busy");
    EXPECT_FALSE(fs::exists(dir_ / "not-saved.bin"));
  }
}

}  // namespace
}  // namespace veluna::services
