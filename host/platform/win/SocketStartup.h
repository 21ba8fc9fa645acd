#pragma once
// Winsock must be started once per process before the first socket call. Any thread.
#include <winsock2.h>

namespace veluna::platform::win {

// True when Winsock 2.2 is ready; started on first use and kept for the process.
inline bool socketsReady() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace veluna::platform::win
