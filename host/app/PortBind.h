#pragma once
// The one system call the free-port choice is made of: bind a fresh socket to the
// any-address and close it again at once. One implementation for both platforms
// (host/platform/sockets/app/PortBind.cpp). Any thread.
#include <cstdint>

namespace veluna::app {

enum class IpFamily { V4, V6 };
enum class Transport { Tcp, Udp };
enum class BindResult { Ok, Busy, NoFamily };  // NoFamily: the machine lacks that family

// Port 0 lets the system choose; the chosen port goes to *chosen when given.
BindResult probeBind(IpFamily family, Transport transport, std::uint16_t port, std::uint16_t* chosen = nullptr);

}  // namespace veluna::app
