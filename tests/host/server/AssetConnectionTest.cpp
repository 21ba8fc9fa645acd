// The asset server's answers as a client sees them, through a socket that hands over
// what the test wrote and keeps what the server sends.
#include "server/AssetConnection.h"

#include <gtest/gtest.h>

#include <string>

#include "server/LocalAuthority.h"
#include "server/TestBundle.h"

namespace veluna::server {
namespace {

constexpr std::uint16_t kPort = 15123;

class ScriptedSocket final : public SocketIo {
 public:
  explicit ScriptedSocket(std::string in) : in_(std::move(in)) {}
  Outcome receive(char* into, std::size_t size) override {
    if (taken_ == in_.size()) return closed();
    const std::size_t n = std::min(size, in_.size() - taken_);
    in_.copy(into, n, taken_);
    taken_ += n;
    return moved(n);
  }
  Outcome send(const char* data, std::size_t size) override {
    sent.append(data, size);
    return moved(size);
  }
  std::string sent;

 private:
  std::string in_;
  std::size_t taken_ = 0;
};

std::string answer(const std::string& request) {
  testing::TestBundle files;
  files.add("/index.html", "<!DOCTYPE html><html><body><div id=\"q-app\"></div></body></html>");
  const Bundle bundle = files.bundle();
  ScriptedSocket socket(request);
  AssetConnection connection;
  connection.service(socket, true, bundle, kPort);
  return socket.sent;
}

std::string statusLine(const std::string& sent) { return sent.substr(0, sent.find("\r\n")); }

TEST(AssetConnection, ServesOnlyRequestsThatNameThisServer) {
  const std::string served = "HTTP/1.1 200 OK", refused = "HTTP/1.1 421 Misdirected Request";
  const struct {
    std::string head;  // after the request line
    std::string status;
  } cases[] = {
      {"Host: localhost:15123\r\n", served},
      {"Host: LocalHost:15123\r\n", served},
      {"Host: 127.0.0.1:15123\r\n", served},
      {"Host: [::1]:15123\r\n", served},
      {"Host: localhost\r\n", served},
      {"Host: [::1]\r\n", served},
      {"", served},  // no Host: no browser sent it
      // A name that resolves to loopback (rebinding), or this server under another port.
      {"Host: rebind.example:15123\r\n", refused},
      {"Host: localhost.:15123\r\n", refused},
      {"Host: localhost:15124\r\n", refused},
      {"Host: localhost:015123\r\n", refused},
      {"Host: localhost:\r\n", refused},
      {"Host: 127.0.0.2:15123\r\n", refused},
      {"Host: [::1]x:15123\r\n", refused},
      {"Host: ::1:15123\r\n", refused},
      {"Host: user@localhost:15123\r\n", refused},
      {"Host: \r\n", refused},
      {"Host: localhost:15123\r\nHost: rebind.example\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const std::string sent = answer("GET / HTTP/1.1\r\n" + c.head + "Connection: close\r\n\r\n");
    EXPECT_EQ(statusLine(sent), c.status) << c.head;
    if (c.status != served) {
      EXPECT_EQ(sent.find("q-app"), std::string::npos) << c.head;
    }
  }
}

TEST(AssetConnection, AnAbsoluteTargetsAuthorityIsTheOneChecked) {
  EXPECT_EQ(statusLine(answer("GET http://localhost:15123/ HTTP/1.1\r\nHost: rebind.example\r\n\r\n")),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(statusLine(answer("GET http://rebind.example:15123/ HTTP/1.1\r\nHost: localhost:15123\r\n\r\n")),
            "HTTP/1.1 421 Misdirected Request");
}

TEST(AssetConnection, ARefusalKeepsTheConnectionForTheNextRequest) {
  const std::string sent = answer(
      "GET / HTTP/1.1\r\nHost: rebind.example\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: localhost:15123\r\n\r\n");
  const auto second = sent.find("HTTP/1.1 200 OK");
  EXPECT_EQ(sent.rfind("HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\n\r\n", 0), 0u) << sent;
  EXPECT_NE(second, std::string::npos) << sent;
  EXPECT_NE(sent.find("q-app", second), std::string::npos);
}

}  // namespace
}  // namespace veluna::server
