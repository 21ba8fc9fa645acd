#include "update/FileOpen.h"

namespace veluna::update {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace veluna::update
