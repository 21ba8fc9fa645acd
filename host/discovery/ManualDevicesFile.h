#pragma once
// The operating system's side of ".manual-devices": a read that stops at a size, and a
// replacement through a new file that no planted link can redirect. One implementation
// per platform: host/platform/posix/discovery/ManualDevicesFile.cpp and
// host/platform/win/discovery/ManualDevicesFile.cpp. Any thread.
#include <cstddef>
#include <filesystem>
#include <string>

#include "log/Result.h"

namespace veluna::discovery::os {

// The file's bytes; "" when there is no such file; an error when it cannot be read or
// holds more than `cap` bytes.
Result<std::string> readCapped(const std::filesystem::path& file, size_t cap);

// Writes `text` to a new file in the same folder (created exclusively, never through a
// link), flushes it to the disk and renames it over `file`: a crash leaves the old
// file or the new one, whole.
Status replaceWith(const std::filesystem::path& file, const std::string& text);

}  // namespace veluna::discovery::os
