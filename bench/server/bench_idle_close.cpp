// How long the asset server keeps an idle keep-alive connection: the time from its answer
// to the close, over rounds, beside the limit it was given. Not a test: the figure moves
// with the machine's load, so it is printed, not judged.
//   bench_idle_close [ROUNDS] [LIMIT_MS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FreePort.h"
#include "server/AssetServer.h"
#include "server/TestBundle.h"

using namespace veluna::server;
using Clock = std::chrono::steady_clock;

namespace {

int connectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Milliseconds from the end of the answer's head to the server's close; -1 on failure.
double idleUntilClosed(std::uint16_t port) {
  const int fd = connectTo(port);
  if (fd < 0) return -1;
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return -1;
  std::string got;
  char buf[4096];
  Clock::time_point answered{};
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (answered == Clock::time_point{} && got.find("\r\n\r\n") != std::string::npos) answered = Clock::now();
  }
  const auto closed = Clock::now();
  close(fd);
  if (answered == Clock::time_point{}) return -1;
  return std::chrono::duration<double, std::milli>(closed - answered).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int limitMs = argc > 2 ? std::atoi(argv[2]) : 300;
  testing::TestBundle files;
  files.add("/index.html", "<!doctype html><title>bench</title>");
  const Bundle bundle = files.bundle();
  const ServerLimits limits{std::chrono::milliseconds(limitMs), 512};
  std::unique_ptr<AssetServer> server;
  for (int attempt = 0; attempt < 20 && !server; ++attempt) {
    auto port = veluna::app::chooseFreePort();
    if (!port) continue;
    auto started = AssetServer::start(bundle, *port, limits);
    if (started) server = std::move(*started);
  }
  if (!server) {
    std::fprintf(stderr, "bench_idle_close: the server did not start\n");
    return 1;
  }
  std::vector<double> idle;
  for (int i = 0; i < rounds; ++i) {
    const double ms = idleUntilClosed(server->port());
    if (ms < 0) {
      std::fprintf(stderr, "bench_idle_close: round %d failed\n", i);
      return 1;
    }
    idle.push_back(ms);
  }
  std::sort(idle.begin(), idle.end());
  std::printf("idle keep-alive connection closed after %.1f ms median (min %.1f, max %.1f, %d rounds), limit %d ms\n",
              idle[idle.size() / 2], idle.front(), idle.back(), rounds, limitMs);
  return 0;
}
