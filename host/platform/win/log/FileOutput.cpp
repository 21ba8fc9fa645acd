// Windows: a handle opened for appending only (FILE_APPEND_DATA without FILE_WRITE_DATA)
// makes the system put each WriteFile at the end of the file; each line goes out in one
// WriteFile, under a lock the writing processes share.
#include "log/FileOutput.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/win/Utf8.h"

namespace veluna::log::os {

Result<int> openForAppend(const std::filesystem::path& file) {
  // Reading right only for LockFileEx, which needs one; writes still only append.
  const HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  // Straight to WriteFile: the C runtime's _write cuts a buffer into pieces of its own,
  // which other processes' lines could fall between.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    errno = EBADF;
    return -1;
  }
  const DWORD chunk = size > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(size);
  DWORD written = 0;
  // Appending is one piece on NTFS, but not on every file system (nor under Wine): a lock
  // on a byte far past any end makes the processes take turns.
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  OVERLAPPED lockAt{};
  lockAt.Offset = 0xFFFFFFF0u;
  lockAt.OffsetHigh = 0x7FFFFFFFu;
  const bool locked = disk && LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt);
  const BOOL ok = WriteFile(h, data, chunk, &written, nullptr);
  const DWORD err = ok ? 0 : GetLastError();
  if (locked) UnlockFileEx(h, 0, 1, 0, &lockAt);
  if (!ok) {
    SetLastError(err);
    errno = GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE ? EPIPE : EIO;
    return -1;
  }
  return static_cast<long>(written);
}

void closeFile(int fd) { _close(fd); }

std::tm utcCalendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

void ignoreBrokenPipe() {}  // Windows has no SIGPIPE: a broken pipe fails the write

}  // namespace veluna::log::os
