// Windows: FlushFileBuffers on the descriptor's handle, and MoveFileExW, which (unlike the
// C runtime's rename) replaces a file already there.
#include "history/HistoryFileOs.h"

#include <windows.h>
#include <io.h>

#include "platform/win/Utf8.h"

namespace veluna::history::os {

Status syncFile(int fd) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return Error{"not an open file"};
  if (!FlushFileBuffers(h)) return Error{platform::win::systemMessage(GetLastError())};
  return okStatus();
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Error{platform::win::systemMessage(GetLastError())};
  return okStatus();
}

}  // namespace veluna::history::os
