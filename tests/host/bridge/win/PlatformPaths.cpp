// Windows: "\" (and "/" read as one), drives, shares.
#include "bridge/PlatformPaths.h"

#include <windows.h>

namespace veluna::testing {

// Supplies the expected results for path handling on Windows, as tables, and lists a folder
// straight through the Win32 API. A row of the first table holds an input, its normalised text,
// the parent, the last name, the extension without its dot, and whether the path is absolute.
// Absolute takes a drive with a root, or a share: "C:x" and "\a" are both false.
std::vector<PathTextCase> pathTextCases() {
  return {
      {"resources/firmware", "resources\\firmware", "resources", "firmware", "", false},
      {"C:\\a\\b\\..\\c\\.\\d.bin", "C:\\a\\c\\d.bin", "C:\\a\\c", "d.bin", "bin", true},
      {"c:/a//b/", "c:\\a\\b", "c:\\a", "b", "", true},
      {"C:\\..\\..\\x", "C:\\x", "C:\\", "x", "", true},  // nothing above the drive's root
      {"C:\\", "C:\\", "C:\\", "", "", true},
      {"C:/", "C:\\", "C:\\", "", "", true},
      {"C:", "C:", "C:", "", "", false},  // the drive's current folder
      {"C:x\\..\\..\\y", "C:..\\y", "C:..", "y", "", false},
      {"\\a\\..\\..\\b", "\\b", "\\", "b", "", false},  // the current drive's root: not absolute
      {"/a/b", "\\a\\b", "\\a", "b", "", false},
      {"\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir", "f.txt", "txt", true},
      {"//server/share/../x", "\\\\server\\share\\x", "\\\\server\\share\\", "x", "", true},  // ".." stays on the share
      {"\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share\\", "", "", true},
      {"..\\x\\..\\..\\y", "..\\..\\y", "..\\..", "y", "", false},
      {"", ".", ".", "", "", false},
      {"TES-A_1.2.3.bin", "TES-A_1.2.3.bin", ".", "TES-A_1.2.3.bin", "bin", false},
      {"C:\\Users\\J\xc3\xbcrgen\\Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93.bin", "C:\\Users\\J\xc3\xbcrgen\\Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93.bin",
       "C:\\Users\\J\xc3\xbcrgen", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93.bin", "bin", true},
  };
}

// The parts are joined first and normalised afterwards, so ".." in one part removes the name
// before it: "resources" and "../firmware" leave only "firmware". An empty part adds nothing, and
// no parts at all give ".".
std::vector<JoinCase> joinCases() {
  return {
      {{"resources", "firmware"}, "resources\\firmware"},
      {{"C:\\app\\", "", "resources", "../firmware"}, "C:\\app\\firmware"},
      {{"C:/app", "resources/firmware"}, "C:\\app\\resources\\firmware"},
      {{}, "."},
  };
}

// Unlike a join, a later part with a drive or root of its own overrides what came before: "D:\x"
// drops "C:\app", while "\x" keeps only the drive.
std::vector<JoinCase> resolveCases() {
  return {
      {{"C:\\app", "resources", "..\\firmware"}, "C:\\app\\firmware"},
      {{"C:\\app", "D:\\x", "y"}, "D:\\x\\y"},
      {{"C:\\app\\sub", "\\x"}, "C:\\x"},              // the root of the drive in hand
      {{"C:\\app", "c:x"}, "C:\\app\\x"},              // relative to the same drive
      {{"C:\\app", "D:x"}, "D:\\x"},                   // another drive: from its root
      {{"\\\\srv\\share\\d", "..\\..\\x"}, "\\\\srv\\share\\x"},
  };
}

// The names stay in the order in which the system returns them, with no sorting. A folder that
// cannot be opened gives the same empty list as one without entries.
std::vector<std::string> osListingOrder(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((dir.native() + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // The first call only measures. Because the length is passed in, n counts no terminating null
    // and the string is sized exactly: "ü" is one UTF-16 unit and makes n 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), n, nullptr, nullptr);
    names.push_back(text);
  } while (FindNextFileW(h, &found));
  // A search handle is released with FindClose, not CloseHandle.
  FindClose(h);
  return names;
}

}  // namespace veluna::testing
