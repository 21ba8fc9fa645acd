// Windows: a handle opened for appending only (FILE_APPEND_DATA without FILE_WRITE_DATA)
// makes the system put each WriteFile at the end of the file as one piece, also against
// other processes; binary mode keeps the C runtime from splitting or translating lines.
#include "log/FileOutput.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/win/Utf8.h"

namespace veluna::log::os {

Result<int> openForAppend(const std::filesystem::path& file) {
  const HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{platform::win::systemMessage(GetLastError())};
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Error{"no file descriptor left for the log file"};
  }
  return fd;
}

long writeSome(int fd, const char* data, std::size_t size) {
  // _write takes an unsigned int; a log line is far shorter.
  const unsigned chunk = size > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}

void closeFile(int fd) { _close(fd); }

std::tm utcCalendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

void ignoreBrokenPipe() {}  // Windows has no SIGPIPE: a broken pipe fails the write

}  // namespace veluna::log::os
