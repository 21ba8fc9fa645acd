#pragma once
// The system calls the file module's reads and listings are made of, on C runtime
// descriptors with errno codes. One implementation per platform
// (host/platform/*/bridge/FileRead.cpp). Any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veluna::bridge::os {

// Which folder a path names, so a listing can tell a folder it is already inside.
struct DirId {
  std::uint64_t volume, file;
  bool operator<(const DirId& o) const { return std::pair(volume, file) < std::pair(o.volume, o.file); }
};
std::optional<DirId> dirId(const std::filesystem::path& path);  // nullopt: not a folder, or unreadable

struct OpenFile {
  int fd;
  bool isDir;
  bool isRegular;
  std::uint64_t size;  // 0 for files that report none
};
// Opens for reading; the errno code on failure (EISDIR is left to the caller).
std::variant<OpenFile, int> openForReading(const std::filesystem::path& path);
// Reads at offset: the count read (0 at the end), or -1 with errno set.
long readAt(int fd, char* into, std::size_t size, std::uint64_t offset);
void closeFile(int fd);

}  // namespace veluna::bridge::os
