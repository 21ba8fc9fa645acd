#pragma once
// The few system calls the log's destinations need, on C runtime file descriptors.
// One implementation per platform (host/platform/*/log/FileOutput.cpp). Any thread.
#include <cstddef>
#include <ctime>
#include <filesystem>

#include "log/Result.h"

namespace veluna::log::os {

// Opens (creating) the file so that every write lands at its end as one piece, also
// when other processes append to it at the same time. Error: the system's text.
Result<int> openForAppend(const std::filesystem::path& file);
// One write call: the count written, or -1 with errno set.
long writeSome(int fd, const char* data, std::size_t size);
void closeFile(int fd);
// The calendar time in UTC.
std::tm utcCalendar(std::time_t t);
// A reader of standard output that went away must cost a line, not the process.
void ignoreBrokenPipe();

}  // namespace veluna::log::os
