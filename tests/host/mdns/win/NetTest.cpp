// The querier's Winsock sockets (run under Wine): a multicast answer sent by another
// process on the loopback interface arrives with its packet info.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/mdns/DnsMessage.h"
#include "discovery/mdns/Net.h"

using namespace veluna::mdns;

namespace {

constexpr const char* kSendVariable = "VE_LUNA_TEST_MDNS_SEND_PORT";

std::vector<uint8_t> answerPacket() {
  Message m;
  m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
  ResourceRecord ptr;
  ptr.name = Name::fromText("_http._tcp.local.");
  ptr.type = static_cast<uint16_t>(RrType::PTR);
  ptr.ttl = 120;
  ptr.ptr = Name::fromText("amp-1._http._tcp.local.");
  m.answers.push_back(ptr);
  return buildMessage(m);
}

// The other process: this same executable started with the variable set sends one
// answer to the group on the loopback interface and ends before any test runs.
const bool kSender = [] {
  const char* port = std::getenv(kSendVariable);
  if (!port) return false;
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) ExitProcess(4);
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&loopback), sizeof loopback) != 0)
    ExitProcess(5);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  const std::vector<uint8_t> packet = answerPacket();
  const int n = sendto(s, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ExitProcess(n == static_cast<int>(packet.size()) ? 0 : static_cast<UINT>(WSAGetLastError()));
}();

// A UDP port nothing else uses, so the machine's own responder on 5353 stays out of it.
uint16_t freeUdpPort() {
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

DWORD runSender(uint16_t port) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  SetEnvironmentVariableA(kSendVariable, std::to_string(port).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\"";
  const BOOL started = CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA(kSendVariable, nullptr);
  if (!started) return 1000;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 1001;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace

TEST(WinsockNet, MulticastAnswerFromAnotherProcessArrivesWithPacketInfo) {
  ASSERT_FALSE(kSender);
  const uint16_t port = freeUdpPort();
  ASSERT_NE(port, 0);
  auto opened = net::openMdnsSocket(4, port);
  ASSERT_TRUE(opened) << opened.error();
  const net::Handle h = opened.value();
  std::string why;
  ASSERT_TRUE(net::joinGroup(h, 4, 1, IpAddress::v4(127, 0, 0, 1), why)) << why;
  // A second socket on the same port: address reuse, never exclusive.
  auto second = net::openMdnsSocket(4, port);
  ASSERT_TRUE(second) << second.error();
  net::closeHandle(second.value());

  ASSERT_EQ(runSender(port), 0u);
  std::vector<bool> ready;
  net::waitReadable({h}, ready, 10000);
  ASSERT_TRUE(ready[0]) << "no datagram within 10 s";
  std::vector<uint8_t> buffer(kMaxPacket);
  auto got = net::receive(h, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, IpAddress::v4(127, 0, 0, 1));
  EXPECT_NE(got->sourcePort, 0);
  EXPECT_TRUE(got->toMulticast);  // the destination came from the packet info
  EXPECT_NE(got->ifindex, 0u);
  const std::vector<uint8_t> sent = answerPacket();
  ASSERT_EQ(got->size, sent.size());
  auto parsed = parseMessage(std::span<const uint8_t>(buffer.data(), got->size));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->message.isResponse());
  ASSERT_EQ(parsed->message.answers.size(), 1u);
  EXPECT_EQ(parsed->message.answers[0].ptr.text(), "amp-1._http._tcp.local.");
  net::leaveGroup(h, 4, 1, IpAddress::v4(127, 0, 0, 1));
  net::closeHandle(h);
}

TEST(WinsockNet, WakeupMakesTheWaitReturnAndInterfacesList) {
  net::Wakeup w = net::openWakeup();
  ASSERT_NE(w.readEnd, net::kInvalid);
  net::signal(w);
  std::vector<bool> ready;
  net::waitReadable({w.readEnd, net::kInvalid}, ready, 10000);
  EXPECT_TRUE(ready[0]);
  EXPECT_FALSE(ready[1]);
  net::drain(w.readEnd);
  net::waitReadable({w.readEnd}, ready, 0);
  EXPECT_FALSE(ready[0]);  // drained
  net::closeWakeup(w);
  // The loopback interface never counts; what else there is depends on the machine.
  for (const NetInterface& ni : net::listInterfaces()) {
    EXPECT_NE(ni.index, 0u);
    for (const Prefix& p : ni.v4) EXPECT_NE(p.address, IpAddress::v4(127, 0, 0, 1)) << ni.name;
  }
  const net::Handle watch = net::openInterfaceWatch();
  net::closeHandle(watch);
}
