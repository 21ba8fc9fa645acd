// Windows: _wfopen, and "x" through an exclusive create (the C runtime's fopen lacks it).
#include "update/FileOpen.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <string>

namespace veluna::update {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  std::string m(mode);
  const auto x = m.find('x');
  if (x == std::string::npos) return _wfopen(path.c_str(), std::wstring(m.begin(), m.end()).c_str());
  m.erase(x, 1);
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE) != 0)
    return nullptr;
  std::FILE* f = _fdopen(fd, m.c_str());
  if (!f) _close(fd);
  return f;
}

}  // namespace veluna::update
