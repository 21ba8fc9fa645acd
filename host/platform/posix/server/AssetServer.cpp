// Linux: the asset server's event loop on epoll (its listeners: host/platform/sockets/server/).
#include "server/AssetServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "log/Log.h"
#include "server/AssetConnection.h"
#include "server/IdleClock.h"

namespace veluna::server {
namespace {

class FdIo : public SocketIo {
 public:
  explicit FdIo(int fd) : fd_(fd) {}
  bool active = false;  // a byte moved either way
  Outcome receive(char* into, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, into, size, 0);
      if (n > 0) active = true;
      if (n > 0) return moved(static_cast<std::size_t>(n));
      if (n == 0) return closed();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wouldBlock();
      return failed(std::strerror(errno));
    }
  }
  Outcome send(const char* data, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n > 0) active = true;
      if (n > 0) return moved(static_cast<std::size_t>(n));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wouldBlock();
      return n < 0 ? failed(std::strerror(errno)) : closed();
    }
  }

 private:
  int fd_;
};

struct Connection {
  AssetConnection state;
  std::uint32_t events = EPOLLIN | EPOLLRDHUP;
};

}  // namespace

struct AssetServer::Loop {
  const Bundle* bundle = nullptr;
  std::uint16_t port = 0;  // a request's Host may name it
  ServerLimits limits;
  IdleClock<int> idle;
  std::optional<std::chrono::steady_clock::time_point> capToldAt;  // as shortageToldAt
  int epollFd = -1;
  int stopFd = -1;
  int spareFd = -1;  // given up to accept-and-close when the process runs out of descriptors
  // When the shortage was last told. A shortage flickers while the process's other
  // descriptors come and go (one free for a moment lets one accept through), so it is told
  // at most once per kShortageQuiet, not at each flicker.
  std::optional<std::chrono::steady_clock::time_point> shortageToldAt;
  static constexpr std::chrono::seconds kShortageQuiet{30};
  std::vector<int> listenFds;
  std::unordered_map<int, Connection> connections;

  ~Loop() {
    for (auto& [fd, c] : connections) ::close(fd);
    for (int fd : listenFds) ::close(fd);
    if (stopFd >= 0) ::close(stopFd);
    if (epollFd >= 0) ::close(epollFd);
    if (spareFd >= 0) ::close(spareFd);
  }

  void run() {
    epoll_event events[256];
    for (;;) {
      int timeout = -1;
      if (auto due = idle.nextDeadline(limits.idleTimeout)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
      }
      const int n = epoll_wait(epollFd, events, 256, timeout);
      for (int fd : idle.expired(std::chrono::steady_clock::now(), limits.idleTimeout)) closeConnection(fd);
      if (n < 0) {
        if (errno == EINTR) continue;
        log::error(std::string("Asset server stopped: epoll_wait failed: ") + std::strerror(errno));
        return;
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stopFd) return;
        if (isListener(fd)) {
          acceptAll(fd);
          continue;
        }
        auto it = connections.find(fd);
        if (it == connections.end()) continue;
        service(fd, it->second, (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0);
      }
    }
  }

  bool isListener(int fd) const {
    for (int l : listenFds)
      if (l == fd) return true;
    return false;
  }

  void acceptAll(int listenFd) {
    for (;;) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
          // Take the waiting client off the queue rather than spin on it.
          ::close(spareFd);
          const int victim = ::accept(listenFd, nullptr, nullptr);
          if (victim >= 0) ::close(victim);
          spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          // accept fails for want of a descriptor even when nobody waits: then stop here,
          // or this loop spins for as long as the shortage lasts.
          if (victim < 0) return;
          // Told once, not once per client: a client can open connections much faster than
          // the log should grow.
          const auto now = std::chrono::steady_clock::now();
          if (!shortageToldAt || now - *shortageToldAt >= kShortageQuiet) {
            log::warn("Asset server out of file descriptors; connections are refused until some are free");
            shortageToldAt = now;
          }
          continue;
        }
        return;  // EAGAIN, or an error that the next readiness will repeat
      }
      if (connections.size() >= limits.maxConnections) {
        ::close(fd);  // nothing read: a client past the cap costs one accept
        const auto now = std::chrono::steady_clock::now();
        if (!capToldAt || now - *capToldAt >= kShortageQuiet) {
          log::warn("Asset server: " + std::to_string(limits.maxConnections) +
                    " connections open; more are closed at once");
          capToldAt = now;
        }
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        continue;
      }
      connections.emplace(fd, Connection{});
      idle.touch(fd, std::chrono::steady_clock::now());
    }
  }

  void closeConnection(int fd) {
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(fd);
    idle.forget(fd);
  }

  // Serves what the socket allows and sets what to wait for next. Returns false when the
  // connection was closed.
  bool service(int fd, Connection& c, bool readable) {
    FdIo io(fd);
    if (!c.state.service(io, readable, *bundle, port)) {
      closeConnection(fd);
      return false;
    }
    if (io.active) idle.touch(fd, std::chrono::steady_clock::now());
    epoll_event ev{};
    ev.data.fd = fd;
    ev.events = (c.state.wantsInput() ? static_cast<unsigned>(EPOLLIN | EPOLLRDHUP) : 0u) |
                (c.state.wantsOutput() ? EPOLLOUT : 0u);
    if (ev.events != c.events) {
      epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
      c.events = ev.events;
    }
    return true;
  }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(const Bundle& bundle, Listeners listeners, ServerLimits limits) {
  std::unique_ptr<AssetServer> server(new AssetServer());
  server->port_ = listeners.port;
  server->addresses_ = listeners.addresses;
  auto loop = std::make_unique<Loop>();
  loop->bundle = &bundle;
  loop->port = listeners.port;
  loop->limits = limits;
  for (std::intptr_t fd : listeners.handles) loop->listenFds.push_back(static_cast<int>(fd));
  listeners.handles.clear();  // the loop closes them now

  loop->epollFd = epoll_create1(EPOLL_CLOEXEC);
  loop->stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  loop->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (loop->epollFd < 0 || loop->stopFd < 0) return Error{"Unable to spawn server"};
  auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  if (!watch(loop->stopFd)) return Error{"Unable to spawn server"};
  for (int fd : loop->listenFds)
    if (!watch(fd)) return Error{"Unable to spawn server"};

  server->loop_ = std::move(loop);
  server->thread_ = std::thread([l = server->loop_.get()] { l->run(); });
  return server;
}

AssetServer::~AssetServer() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(loop_->stopFd, &one, sizeof one);
    thread_.join();
  }
}

}  // namespace veluna::server
