#pragma once
// std::fopen on a path in the platform's own encoding (UTF-16 on Windows). "x" in the
// mode (create, fail if it exists) works on every platform. One implementation per
// platform (host/platform/*/update/FileOpen.cpp). Any thread.
#include <cstdio>
#include <filesystem>

namespace veluna::update {

std::FILE* openFile(const std::filesystem::path& path, const char* mode);

}  // namespace veluna::update
