#include "server/AssetServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/FreePort.h"
#include "log/Log.h"
#include "server/TestBundle.h"

using namespace veluna::server;
using namespace veluna::server::testing;
using ::testing::HasSubstr;

namespace {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

int connectTo(const std::string& address, std::uint16_t port, int rcvbuf = 0) {
  sockaddr_storage ss{};
  socklen_t len;
  if (address.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};  // a stuck server fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one response; `pending` keeps bytes that belong to the next one.
std::optional<Response> readResponse(int fd, std::string& pending, bool head = false) {
  auto fill = [&]() {
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Response r;
  const std::string headText = pending.substr(0, end);
  pending.erase(0, end + 4);
  std::size_t lineEnd = headText.find("\r\n");
  const std::string statusLine = headText.substr(0, lineEnd);
  if (statusLine.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  r.status = std::stoi(statusLine.substr(9, 3));
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = headText.find("\r\n", start);
    const std::string line = headText.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = line.substr(colon + 2);
  }
  if (r.status == 100) return readResponse(fd, pending, head);
  const std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
  if (head) return r;
  while (pending.size() < length)
    if (!fill()) return std::nullopt;
  r.body = pending.substr(0, length);
  pending.erase(0, length);
  return r;
}

std::optional<Response> request(const std::string& address, std::uint16_t port, const std::string& raw) {
  const int fd = connectTo(address, port);
  if (fd < 0) return std::nullopt;
  std::string pending;
  std::optional<Response> r;
  if (sendAll(fd, raw)) r = readResponse(fd, pending);
  close(fd);
  return r;
}

std::optional<Response> get(std::uint16_t port, const std::string& target, const std::string& address = "127.0.0.1") {
  return request(address, port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

std::vector<std::string> loopbackAddressesOfLocalhost() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::set<std::string> out;
  if (getaddrinfo("localhost", "80", &hints, &res) == 0) {
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      char buf[INET6_ADDRSTRLEN];
      const void* addr = ai->ai_family == AF_INET6
                             ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                             : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
      inet_ntop(ai->ai_family, addr, buf, sizeof buf);
      out.insert(buf);
    }
    freeaddrinfo(res);
  }
  return {out.begin(), out.end()};
}

// Collects the process's log records while a test runs.
class CapturedLog {
 public:
  CapturedLog() {
    veluna::log::installSink([this](veluna::log::Level, std::string_view, std::string_view m) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(m);
    });
  }
  ~CapturedLog() { veluna::log::installSink(nullptr); }
  bool waitFor(const std::string& part) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_)
          if (l.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith(pageBundle()); }

  void startWith(TestBundle files, ServerLimits limits = {}) {
    server.reset();
    files_ = std::move(files);
    bundle_ = files_.bundle();
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
      auto r = AssetServer::start(bundle_, freePort(), limits);
      if (r.ok()) server = std::move(r.value());
    }
    ASSERT_TRUE(server);
  }

  static std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }

  std::uint16_t port() const { return server->port(); }

  TestBundle files_;
  Bundle bundle_;
  std::unique_ptr<AssetServer> server;
};

}  // namespace

TEST_F(AssetServerTest, ServesEveryLoopbackAddressOfLocalhostWithPlainHeaders) {
  const auto expected = loopbackAddressesOfLocalhost();
  ASSERT_FALSE(expected.empty());
  EXPECT_THAT(server->addresses(), ::testing::UnorderedElementsAreArray(expected));
  for (const std::string& address : server->addresses()) {
    auto r = get(port(), "/", address);
    ASSERT_TRUE(r) << address;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, kShell);
    std::set<std::string> names;
    for (auto& [name, value] : r->headers) names.insert(name);
    // No caching, CORS or security headers.
    EXPECT_THAT(names, ::testing::ElementsAre("content-length", "content-type")) << address;
    EXPECT_EQ(r->headers["content-type"], "text/html");
    EXPECT_EQ(r->headers["content-length"], std::to_string(kShell.size()));
  }
}

TEST_F(AssetServerTest, NotReachableOnOtherAddressesOfThisMachine) {
  ifaddrs* ifs = nullptr;
  ASSERT_EQ(getifaddrs(&ifs), 0);
  int checked = 0;
  for (ifaddrs* i = ifs; i; i = i->ifa_next) {
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    char buf[INET6_ADDRSTRLEN];
    const bool v6 = i->ifa_addr->sa_family == AF_INET6;
    const void* addr = v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
    inet_ntop(i->ifa_addr->sa_family, addr, buf, sizeof buf);
    const std::string a = buf;
    if (a == "::1" || a.rfind("127.", 0) == 0 || a.rfind("fe80", 0) == 0) continue;
    const int fd = connectTo(a, port());
    EXPECT_LT(fd, 0) << "served on " << a;
    if (fd >= 0) close(fd);
    ++checked;
  }
  freeifaddrs(ifs);
  if (checked == 0) GTEST_SKIP() << "this machine has no address besides the loopback";
}

TEST_F(AssetServerTest, AnyMethodIsAnsweredAsARead) {
  const int fd = connectTo("127.0.0.1", port());
  ASSERT_GE(fd, 0);
  // Pipelined on one connection; request bodies are skipped, not taken for requests.
  const std::string target = "/assets/index-S3Dc7L5S.js?cache=1";
  std::string requests;
  const char* methods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"};
  for (const char* m : methods) {
    requests += std::string(m) + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    requests += std::string(m) == "POST" ? "Content-Length: 16\r\n\r\nGET /x HTTP/1.1\n" : "\r\n";
  }
  requests += "PUT /update HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nGET \r\n0\r\n\r\n";
  ASSERT_TRUE(sendAll(fd, requests));
  std::string pending;
  for (const char* m : methods) {
    auto r = readResponse(fd, pending);
    ASSERT_TRUE(r) << m;
    EXPECT_EQ(r->status, 200) << m;
    EXPECT_EQ(r->body, kScript) << m;
    EXPECT_EQ(r->headers["content-type"], "text/javascript") << m;
  }
  auto chunked = readResponse(fd, pending);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, kShell);

  // HEAD: the same headers, no body, and the connection stays usable.
  ASSERT_TRUE(sendAll(fd, "HEAD /assets/index-tEPiXJg_.css HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"));
  auto head = readResponse(fd, pending, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers["content-length"], std::to_string(kStyle.size()));
  EXPECT_EQ(head->headers["content-type"], "text/css");
  auto after = readResponse(fd, pending);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, kShell);
  close(fd);

  // Expect: 100-continue gets its interim answer, then the file.
  auto expect = request("127.0.0.1", port(),
                        "POST /index.html HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_TRUE(expect);
  EXPECT_EQ(expect->body, kShell);
}

TEST_F(AssetServerTest, RouteFallbackIsPrintedOnStderr) {
  ::testing::internal::CaptureStderr();
  auto r = get(port(), "/update");
  auto icon = get(port(), "/icons/favicon-32x32.png");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r && icon);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kShell);
  EXPECT_EQ(icon->headers["content-type"], "text/html");
  EXPECT_THAT(err, HasSubstr("Asset `update` not found; fallback to update.html\n"));
  EXPECT_THAT(err, HasSubstr("Asset `icons/favicon-32x32.png` not found; fallback to icons/favicon-32x32.png.html\n"));
}

TEST_F(AssetServerTest, HeldConnectionsDoNotBlockOthers) {
  // One keep-alive connection after a complete exchange, one stuck half-way through its
  // request line, one that never sent anything.
  const int kept = connectTo("127.0.0.1", port());
  ASSERT_GE(kept, 0);
  std::string keptPending;
  ASSERT_TRUE(sendAll(kept, "GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(readResponse(kept, keptPending));
  const int partial = connectTo("127.0.0.1", port());
  ASSERT_TRUE(sendAll(partial, "GET /assets/index-S3Dc7L5S.js HTT"));
  const int silent = connectTo("127.0.0.1", port());
  ASSERT_GE(silent, 0);

  for (const std::string& address : server->addresses()) {
    auto r = get(port(), "/assets/index-tEPiXJg_.css", address);
    ASSERT_TRUE(r) << address;
    EXPECT_EQ(r->body, kStyle);
  }
  // The held ones still work.
  ASSERT_TRUE(sendAll(kept, "GET /index.html HTTP/1.1\r\n\r\n"));
  auto again = readResponse(kept, keptPending);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, kShell);
  ASSERT_TRUE(sendAll(partial, "P/1.1\r\n\r\n"));
  std::string partialPending;
  auto finished = readResponse(partial, partialPending);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->body, kScript);
  close(kept);
  close(partial);
  close(silent);
}

TEST_F(AssetServerTest, ClientGoingAwayMidResponseDoesNotStopTheServer) {
  // A large, barely compressible file, so the answer cannot fit the socket buffers.
  std::string big(6 * 1024 * 1024, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  TestBundle files = pageBundle();
  files.add("/assets/big.bin", big, 0);
  startWith(std::move(files));
  CapturedLog log;

  for (int round = 0; round < 5; ++round) {
    const int fd = connectTo("127.0.0.1", port(), 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /assets/big.bin HTTP/1.1\r\n\r\n"));
    char buf[1024];
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
    linger hard{1, 0};  // reset, not an orderly close
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
  }
  EXPECT_TRUE(log.waitFor("client went away"));
  auto r = get(port(), "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kShell);
  auto whole = get(port(), "/assets/big.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), big.size());
  EXPECT_TRUE(whole->body == big);
}

TEST_F(AssetServerTest, ConnectionsPastTheCapAreClosedAtOnceAndServingGoesOn) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2200 && lim.rlim_max >= 2200) {
    lim.rlim_cur = 2200;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2200) GTEST_SKIP() << "descriptor limit too low";
  // 1,000 clients hold connections open against the default cap of 512.
  constexpr int kClients = 1000;
  constexpr int kCap = 512;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = connectTo(server->addresses()[static_cast<std::size_t>(i) % server->addresses().size()], port());
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
  }
  // Sending to a connection the server already closed may fail; that is one past the cap.
  for (int fd : fds) sendAll(fd, "GET /assets/index-S3Dc7L5S.js HTTP/1.1\r\n\r\n");
  int ok = 0, closed = 0;
  std::vector<int> served;
  for (int fd : fds) {
    std::string pending;
    auto r = readResponse(fd, pending);
    if (r && r->status == 200 && r->body == kScript) {
      ++ok;
      served.push_back(fd);
    } else {
      char c;
      // Closed without an answer: end of stream or a reset, never a timeout.
      const ssize_t n = recv(fd, &c, 1, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) ++closed;
    }
  }
  EXPECT_EQ(ok, kCap);
  EXPECT_EQ(closed, kClients - kCap);
  // The connections within the cap are still served on.
  for (int fd : {served.front(), served.back()}) {
    std::string pending;
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\n\r\n"));
    auto r = readResponse(fd, pending);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  for (int fd : fds) close(fd);
  // Once the server has seen them go, new clients are served again.
  std::optional<Response> again;
  for (int i = 0; i < 500 && !(again && again->status == 200); ++i) {
    again = get(port(), "/");
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(AssetServerTest, AnIdleKeepAliveConnectionIsClosedAfterItsTimeout) {
  startWith(pageBundle(), ServerLimits{std::chrono::milliseconds(300), 512});
  const int fd = connectTo("127.0.0.1", port());  // reads time out after 10 s
  ASSERT_GE(fd, 0);
  std::string pending;
  ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\n\r\n"));
  auto r = readResponse(fd, pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.count("connection"), 0u);  // kept alive
  // Closed by the server, not by our own 10 s read timeout; how long after its answer is
  // bench/server/'s figure.
  char c;
  const ssize_t n = recv(fd, &c, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "recv " << n << " errno " << errno;
  close(fd);
  // A connection that keeps asking is not idle: twenty requests 150 ms apart span more
  // than three timeouts.
  startWith(pageBundle(), ServerLimits{std::chrono::milliseconds(1000), 512});
  const int busy = connectTo("127.0.0.1", port());
  ASSERT_GE(busy, 0);
  pending.clear();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sendAll(busy, "GET / HTTP/1.1\r\n\r\n")) << i;
    auto again = readResponse(busy, pending);
    ASSERT_TRUE(again) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  close(busy);
}

TEST_F(AssetServerTest, MalformedRequestGets400AndServingGoesOn) {
  auto bad = request("127.0.0.1", port(), "NOT A REQUEST\r\n\r\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto good = get(port(), "/");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
}

TEST_F(AssetServerTest, MissingShellIsAServerError) {
  TestBundle empty;
  empty.add("/assets/a.js", "x");
  startWith(std::move(empty));
  auto r = get(port(), "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
}

TEST_F(AssetServerTest, PortTakenMeansUnableToSpawnServer) {
  const std::uint16_t taken = port();  // held by the running server
  auto second = AssetServer::start(bundle_, taken);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Unable to spawn server");
  // The first one is unaffected.
  auto r = get(taken, "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

namespace {

// A second program's socket on 127.0.0.1:port, listening; -1 when the port is not free.
int holdLoopback(std::uint16_t port, bool reuse) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST_F(AssetServerTest, ASecondProgramHoldingTheChosenPortNeverGetsThePage) {
  // A second program takes the port between the search's test and the server's bind: the
  // test says free, the server's bind fails, and the search goes on to a port that the
  // server holds. The origin built from the port the search answers (the one the window
  // opens and the bridge trusts) is ours, and the second program's port is not.
  const std::uint16_t theirs = freePort();
  const int squatter = holdLoopback(theirs, false);
  ASSERT_GE(squatter, 0);
  std::vector<std::uint16_t> candidates{theirs, freePort()};
  std::size_t next = 0;
  veluna::app::PortProbe probe;
  probe.randomPort = [&] { return candidates[std::min(next++, candidates.size() - 1)]; };
  probe.tcpAndUdpFree = [](std::uint16_t) { return true; };  // as it was a moment before
  probe.systemTcpPort = [] { return std::optional<std::uint16_t>{}; };
  probe.udpFree = [](std::uint16_t) { return true; };
  std::optional<Listeners> held;
  auto chosen = veluna::app::chooseFreePort(probe, [&](std::uint16_t p) {
    auto l = AssetServer::listen(p);
    if (l) held = std::move(*l);
    return l.ok();
  });
  ASSERT_TRUE(chosen.ok());
  EXPECT_NE(*chosen, theirs);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->port, *chosen);

  // Held from the search on: neither a plain bind nor one with address reuse, on the
  // loopback address or the wildcard, takes it from us before or after serving starts.
  EXPECT_EQ(holdLoopback(*chosen, false), -1);
  EXPECT_EQ(holdLoopback(*chosen, true), -1);
  auto serving = AssetServer::start(bundle_, std::move(*held));
  ASSERT_TRUE(serving.ok());
  EXPECT_EQ(holdLoopback(*chosen, true), -1);
  const int wildcard = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(wildcard, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(*chosen);
  EXPECT_NE(bind(wildcard, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && listen(wildcard, 4) == 0, true);
  close(wildcard);
  for (const std::string& address : (*serving)->addresses()) {
    auto r = get(*chosen, "/", address);
    ASSERT_TRUE(r) << address;
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(r->body, HasSubstr("q-app")) << address;
  }
  close(squatter);
}
