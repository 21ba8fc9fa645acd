// The querier's Linux sockets on the loopback interface: a batch takes every waiting
// datagram in one call with its source and length, a datagram longer than its slot is
// marked longer, the receive buffer grows, and a full buffer's drops are counted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "discovery/mdns/Net.h"

using namespace veluna::mdns;

namespace {

struct Socket {
  net::Handle h = net::kInvalid;
  uint16_t port = 0;
  Socket() {
    // Any free port: the querier's socket code does not care which.
    auto s = net::openMdnsSocket(4, 0);
    if (!s) return;
    h = s.value();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(static_cast<int>(h), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Socket() { net::closeHandle(h); }
};

struct Sender {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ~Sender() { close(fd); }
  void send(uint16_t port, size_t bytes, uint8_t fill) {
    std::vector<uint8_t> data(bytes, fill);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes));
  }
};

TEST(MdnsNetTest, ABatchTakesEveryWaitingDatagramAndMarksTheLongOnes) {
  Socket s;
  ASSERT_NE(s.h, net::kInvalid);
  Sender out;
  for (uint8_t i = 0; i < 5; ++i) out.send(s.port, 100 + i, i);
  out.send(s.port, 300, 9);  // longer than a slot
  std::vector<bool> ready;
  net::waitReadable({s.h}, ready, 5000);
  net::ReceiveBatch batch(16, 200);
  size_t got = 0;
  std::vector<net::Received> all;
  std::vector<std::vector<uint8_t>> data;
  // Loopback delivers at once; a second call would only find what came late.
  for (int round = 0; round < 3 && got < 6; ++round) {
    size_t n = net::receiveMany(s.h, batch);
    for (size_t i = 0; i < n; ++i) {
      all.push_back(batch.got[i]);
      auto d = batch.data(i);
      data.emplace_back(d.begin(), d.end());
    }
    got += n;
  }
  ASSERT_EQ(got, 6u);
  for (uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].size, 100u + i);
    EXPECT_EQ(data[i], std::vector<uint8_t>(100 + i, i));
    EXPECT_EQ(all[i].source.family, 4);
    EXPECT_EQ(all[i].source.bytes[0], 127);
    EXPECT_FALSE(all[i].toMulticast);
  }
  EXPECT_GT(all[5].size, batch.slot);
  EXPECT_EQ(net::receiveMany(s.h, batch), 0u);
}

TEST(MdnsNetTest, AFullReceiveBufferCountsItsDrops) {
  Socket s;
  ASSERT_NE(s.h, net::kInvalid);
  // The smallest buffer the system allows, then far more than it holds.
  int small = 1;
  setsockopt(static_cast<int>(s.h), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Sender out;
  for (int i = 0; i < 200; ++i) out.send(s.port, 1000, 1);
  net::ReceiveBatch batch(64, 2000);
  while (net::receiveMany(s.h, batch) > 0) {
  }
  // The count rides on datagrams queued after a drop (those before it say nothing).
  out.send(s.port, 100, 2);
  std::vector<bool> ready;
  net::waitReadable({s.h}, ready, 5000);
  ASSERT_EQ(net::receiveMany(s.h, batch), 1u);
  ASSERT_TRUE(batch.got[0].droppedSoFar.has_value());
  EXPECT_GT(*batch.got[0].droppedSoFar, 0u);
  EXPECT_GE(net::growReceiveBuffer(s.h, 4 * 1024 * 1024), 200u * 1024);  // at least the usual default
}

}  // namespace
