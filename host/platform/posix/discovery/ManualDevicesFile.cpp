// POSIX: open(2) with O_CREAT|O_EXCL|O_NOFOLLOW, fsync, rename(2), and an fsync of the folder.
#include "discovery/ManualDevicesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace veluna::discovery::os {
namespace {
std::string why(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}
}  // namespace

Result<std::string> readCapped(const std::filesystem::path& file, size_t cap) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return Error{why("cannot open", file)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"not a regular file: " + file.string()};
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e{why("cannot read", file)};
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > cap) {
      ::close(fd);
      return Error{file.string() + " is larger than " + std::to_string(cap) + " bytes"};
    }
  }
  ::close(fd);
  return text;
}

Status replaceWith(const std::filesystem::path& file, const std::string& text) {
  std::random_device random;
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(random()));
    temp = file;
    temp += suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Error{why("cannot create", temp)};
  }
  if (fd < 0) return Error{why("cannot create", temp)};
  const auto fail = [&](const std::string& what) {
    Error e{why(what, temp)};
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    Error e{why("cannot close", temp)};
    ::unlink(temp.c_str());
    return e;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    Error e{why("cannot replace", file)};
    ::unlink(temp.c_str());
    return e;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return okStatus();
}

}  // namespace veluna::discovery::os
