// Windows: the file module's reads on C runtime descriptors (binary, not inherited).
#include "bridge/FileRead.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

namespace veluna::bridge::os {

std::optional<DirId> dirId(const std::filesystem::path& path) {
  // A folder opens only with backup semantics; reading its attributes needs no access right.
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return DirId{info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::variant<OpenFile, int> openForReading(const std::filesystem::path& path) {
  std::error_code ec;
  // Windows refuses to open a folder as a file with EACCES; say what it is instead.
  if (std::filesystem::is_directory(path, ec)) return OpenFile{-1, true, false, 0};
  const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return errno;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) {
    const int err = errno;
    _close(fd);
    return err;
  }
  const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  return OpenFile{fd, false, regular, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

long readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return _read(fd, into, chunk);
}

void closeFile(int fd) {
  if (fd >= 0) _close(fd);
}

}  // namespace veluna::bridge::os
