#pragma once
// The two file operations the history needs beyond appending (which it shares with the
// log: log/FileOutput.h). One implementation per platform (host/platform/*/history/).
// Any thread.
#include <filesystem>

#include "log/Result.h"

namespace veluna::history::os {

// What was written reaches the disk before the call returns; error: the system's text.
Status syncFile(int fd);
// Moves from over to, replacing a file already there; error: the system's text.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace veluna::history::os
