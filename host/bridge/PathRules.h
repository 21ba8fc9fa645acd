#pragma once
// How this platform spells paths and how its OS reads them: the separator, the root at
// the start of a path, the page's UTF-8 texts against the OS's own path type, and the
// canonical form the file-access scope compares. One implementation per platform
// (host/platform/*/bridge/PathRules.cpp); the path module, the scope and the file
// module are written once on top of it. Any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace veluna::bridge {

// The page's UTF-8 text as the OS's path, and back; never through a code page.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

namespace os {

char separator();  // what join puts between segments
char delimiter();  // between the entries of a list of paths
bool isSeparator(char c);

// The root at the start of a path text.
struct Root {
  std::size_t length = 0;  // characters it takes in the text
  std::string name;        // what comes before the root folder: "" here, a drive "C:" or a share on Windows
  bool folder = false;     // a separator follows the name: the path starts at a root folder
  bool absolute = false;   // names the same place whatever the current folder (and drive)
  bool network = false;    // a network share
};
Root splitRoot(std::string_view path);

// The form the scope compares and the file module opens: absolute, lexically normal,
// the links (and on Windows the short names and letter case) of the part that exists
// resolved, no trailing separator but the root's. Empty when the path cannot be made
// absolute, or is spelled in a form that would name something else than its text
// shows (on Windows: a device path, a data stream).
std::filesystem::path canonical(const std::filesystem::path& path);

// Two canonical texts name the same file when their keys are equal.
std::string scopeKey(std::string_view canonicalText);

}  // namespace os
}  // namespace veluna::bridge
