#include "app/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace veluna::app {

void fatalStartup(std::string_view message) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // Threads may already run (log queue, server); static destructors must not race them.
  std::_Exit(1);
}

}  // namespace veluna::app
