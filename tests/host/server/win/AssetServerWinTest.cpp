// The asset server on Winsock (run under Wine): it answers on the loopback, keeps its
// limits, and refuses a port someone else holds.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/FreePort.h"
#include "server/AssetServer.h"
#include "server/TestBundle.h"

using namespace veluna::server;
using namespace veluna::server::testing;

namespace {

// Sends `raw` to 127.0.0.1:port and reads until the server closes or `until` appears.
std::optional<std::string> exchange(std::uint16_t port, const std::string& raw, const std::string& until = "") {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::nullopt;
  const DWORD timeoutMs = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      send(s, raw.data(), static_cast<int>(raw.size()), 0) != static_cast<int>(raw.size())) {
    closesocket(s);
    return std::nullopt;
  }
  std::string got;
  char buf[8192];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  closesocket(s);
  return got;
}

class WinAssetServer : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    files_ = pageBundle();
    bundle_ = files_.bundle();
    auto port = veluna::app::chooseFreePort();
    ASSERT_TRUE(port.ok());
    auto started = AssetServer::start(bundle_, *port);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
  }

  TestBundle files_;
  Bundle bundle_;
  std::unique_ptr<AssetServer> server_;
};

}  // namespace

TEST_F(WinAssetServer, AnswersOnTheLoopbackOnly) {
  for (const std::string& address : server_->addresses()) {
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  }
  auto r = exchange(server_->port(), "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *r;
  EXPECT_NE(r->find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_NE(r->find("Content-Length: " + std::to_string(kShell.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(r->substr(r->size() - kShell.size()), kShell);
}

TEST_F(WinAssetServer, KeepAliveServesRequestsInOrderAndABadOneGets400) {
  const std::string two = "GET /assets/index-tEPiXJg_.css HTTP/1.1\r\nHost: localhost\r\n\r\n"
                          "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n"
                          "NONSENSE\r\n\r\n";
  auto r = exchange(server_->port(), two);
  ASSERT_TRUE(r);
  const auto css = r->find("HTTP/1.1 200 OK\r\nContent-Type: text/css");
  const auto head = r->find("HTTP/1.1 200 OK\r\nContent-Type: text/html", css + 1);
  const auto bad = r->find("HTTP/1.1 400 Bad Request\r\n", head + 1);
  EXPECT_NE(css, std::string::npos) << *r;
  EXPECT_NE(head, std::string::npos) << *r;
  EXPECT_NE(bad, std::string::npos) << *r;
  EXPECT_EQ(r->find(kShell), std::string::npos);  // a HEAD answer has no body
  // Serving goes on for others.
  auto again = exchange(server_->port(), "GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(WinAssetServer, PortTakenMeansUnableToSpawnServer) {
  auto second = AssetServer::start(bundle_, server_->port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Unable to spawn server");
}
