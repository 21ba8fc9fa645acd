// Linux: "/" alone, no drives.
#include "bridge/PlatformPaths.h"

#include <dirent.h>

namespace veluna::testing {

std::vector<PathTextCase> pathTextCases() {
  return {
      {"resources/firmware", "resources/firmware", "resources", "firmware", "", false},
      {"/a/b/../c/./d.bin", "/a/c/d.bin", "/a/c", "d.bin", "bin", true},
      {"a//b/", "a/b", "a", "b", "", false},
      {"../x/../../y", "../../y", "../..", "y", "", false},
      {"/../..", "/", "/", "", "", true},
      {"", ".", ".", "", "", false},
      {".", ".", ".", ".", "", false},
      {".bashrc", ".bashrc", ".", ".bashrc", "", false},
      {"TES-A_1.2.3.bin", "TES-A_1.2.3.bin", ".", "TES-A_1.2.3.bin", "bin", false},
      {"/", "/", "/", "", "", true},
      // A backslash is a character of a name here.
      {"C:\\x\\y.bin", "C:\\x\\y.bin", ".", "C:\\x\\y.bin", "bin", false},
  };
}

std::vector<JoinCase> joinCases() {
  return {
      {{"resources", "firmware"}, "resources/firmware"},
      {{"/opt/app/", "", "resources", "../firmware"}, "/opt/app/firmware"},
      {{}, "."},
  };
}

std::vector<JoinCase> resolveCases() {
  return {
      {{"/opt/app", "resources", "../firmware"}, "/opt/app/firmware"},
      {{"/opt/app", "/etc", "x"}, "/etc/x"},
  };
}

std::vector<std::string> osListingOrder(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (auto* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

}  // namespace veluna::testing
