// Linux: fdatasync and rename(2), which replaces the target in one step.
#include "history/HistoryFileOs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veluna::history::os {

Status syncFile(int fd) {
  if (::fdatasync(fd) != 0) return Error{std::strerror(errno)};
  return okStatus();
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error{std::strerror(errno)};
  return okStatus();
}

}  // namespace veluna::history::os
