// Prints the relay script for the application origin given as the argument, for the
// relay's behaviour check (relay-check.js).
#include <cstdio>

#include "platform/win/WinRelay.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::fputs(veluna::platform::win::relayScript(argv[1]).c_str(), stdout);
  return 0;
}
