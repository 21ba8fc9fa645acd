// Windows: CreateFileW with CREATE_NEW (fails on anything already there, links and
// junctions included), FlushFileBuffers, then MoveFileExW with write-through.
#include "discovery/ManualDevicesFile.h"

#include <windows.h>

#include <algorithm>
#include <random>

namespace veluna::discovery::os {
namespace {
std::string why(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": error " + std::to_string(GetLastError());
}
}  // namespace

Result<std::string> readCapped(const std::filesystem::path& file, size_t cap) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::string();
    return Error{why("cannot open", file)};
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Error{"not a regular file: " + file.string()};
  }
  std::string text;
  char buffer[4096];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      Error e{why("cannot read", file)};
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    text.append(buffer, n);
    if (text.size() > cap) {
      CloseHandle(h);
      return Error{file.string() + " is larger than " + std::to_string(cap) + " bytes"};
    }
  }
  CloseHandle(h);
  return text;
}

Status replaceWith(const std::filesystem::path& file, const std::string& text) {
  std::random_device random;
  std::filesystem::path temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = file;
    temp += "." + std::to_string(random()) + ".new";
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return Error{why("cannot create", temp)};
  }
  if (h == INVALID_HANDLE_VALUE) return Error{why("cannot create", temp)};
  const auto fail = [&](const std::string& what) {
    Error e{why(what, temp)};
    CloseHandle(h);
    DeleteFileW(temp.c_str());
    return e;
  };
  for (size_t done = 0; done < text.size();) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
    if (!WriteFile(h, text.data() + done, want, &n, nullptr) || n == 0) return fail("cannot write");
    done += n;
  }
  if (!FlushFileBuffers(h)) return fail("cannot flush");
  CloseHandle(h);
  if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e{why("cannot replace", file)};
    DeleteFileW(temp.c_str());
    return e;
  }
  return okStatus();
}

}  // namespace veluna::discovery::os
