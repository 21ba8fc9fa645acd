// The file-access scope on Windows spellings: letter case, either separator, drives,
// "..", the names the OS trims, short 8.3 names, and the device, share and data-stream
// forms that would pass a prefix check while naming a forbidden file.
#include <windows.h>

#include <cctype>
#include "bridge/FileScope.h"
#include "bridge/Harness.h"
#include "bridge/PlatformPaths.h"

namespace veluna::testing {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The OS's short 8.3 spelling of an existing path, or "" when the volume keeps none.
std::string shortName(const fs::path& p) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  std::string s = u8(fs::path(std::wstring(buf, n)));
  return lower(s) == lower(u8(p)) ? "" : s;
}

class WindowsBuiltinTest : public BridgeTest {};

TEST_F(WindowsBuiltinTest, TheScopeFileIsRefusedWhateverThePathsSpelling) {
  const fs::path data = root_ / "config";
  const fs::path scopeFile = data / ".persisted-scope";
  writeFile(scopeFile, "{}");
  writeFile(data / "other.txt", "ok");
  fs::create_directories(root_ / "app" / "sub");
  bridge_.fileScope().forbid(u8(scopeFile));

  const std::string file = u8(scopeFile);  // C:\...\config\.persisted-scope
  ASSERT_TRUE(file.size() > 3 && file[1] == ':' && file[2] == '\\') << file;
  const std::string drive = file.substr(0, 1);
  const std::string noDrive = file.substr(2);  // \...\config\.persisted-scope
  struct Case {
    std::string path;
    Json options;
    std::string shown;  // in the refusal; the path itself when empty
  };
  const std::string here = u8(fs::current_path().root_name());
  std::vector<Case> cases = {
      {file, Json::object(), ""},
      {upper(file), Json::object(), ""},
      {lower(file), Json::object(), ""},
      {slashes(file), Json::object(), ""},
      {u8(data) + "\\\\/.\\.persisted-scope", Json::object(), ""},
      {u8(root_ / "app" / "sub") + "\\..\\..\\CONFIG\\.Persisted-Scope", Json::object(), ""},
      // The OS drops a name's trailing dots and spaces: these open the file itself.
      {file + ".", Json::object(), ""},
      {file + " . .", Json::object(), ""},
      {u8(data) + ".\\.persisted-scope", Json::object(), ""},
      // The file's data stream, a verbatim path, a device path: each opens the file.
      {file + "::$DATA", Json::object(), ""},
      {file + ":secret", Json::object(), ""},
      {"\\\\?\\" + file, Json::object(), ""},
      {"\\\\.\\" + file, Json::object(), ""},
      {"//?/" + slashes(file), Json::object(), ""},
      // An object-manager path opens the file itself; the page's path is made absolute on
      // the current drive first, and refused as that ("??" is no folder name).
      {"\\??\\" + file, Json::object(), here + "\\??\\" + file},
      {"/?" "?/" + slashes(file), Json::object(), here + "/?" "?/" + slashes(file)},  // split: "??/" is a trigraph
      // A share of this machine's own drive.
      {"\\\\localhost\\" + drive + "$" + noDrive, Json::object(), ""},
      {"\\\\127.0.0.1\\" + lower(drive) + "$" + noDrive, Json::object(), ""},
      // Relative to the drive (not to the working folder, which is on another drive under Wine).
      {drive + ":" + noDrive.substr(1), Json::object(), file},
      {".PERSISTED-SCOPE", {{"dir", 22}}, u8(data) + "\\.PERSISTED-SCOPE"},
      {"./x/../.persisted-scope", {{"dir", 21}}, u8(data) + "\\./x/../.persisted-scope"},
      {"..\\Config\\.persisted-scope", {{"dir", 17}}, u8(root_ / "app") + "\\..\\Config\\.persisted-scope"},
  };
  if (std::string s = shortName(scopeFile); !s.empty()) cases.push_back({s, Json::object(), ""});
  if (std::string s = shortName(data); !s.empty()) cases.push_back({s + "\\.persisted-scope", Json::object(), ""});

  for (const auto& op : {"readFile", "readTextFile", "exists"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op) + " " + c.path);
      EXPECT_EQ(error(builtin("fs", op, {{"path", c.path}, {"options", c.options}})),
                "path not allowed on the configured scope: " + (c.shown.empty() ? c.path : c.shown));
    }
  }
  // Everything else stays readable in any spelling, the folder that holds the file too.
  EXPECT_EQ(value(builtin("fs", "readTextFile", {{"path", upper(u8(data / "other.txt"))}})), "ok");
  EXPECT_EQ(value(builtin("fs", "readTextFile", {{"path", slashes(u8(data / "other.txt"))}})), "ok");
  Json listing = value(builtin("fs", "readDir", {{"path", lower(u8(data))}}));
  ASSERT_TRUE(listing.is_array());
  EXPECT_EQ(listing.size(), 2u) << listing.dump();
}

// Allowed and forbidden patterns alike match a path in any letter case, non-ASCII
// letters too, and end at a name's boundary; "**" leaves network shares out.
TEST(WindowsFileScope, PatternsMatchWhateverTheLetterCase) {
  const fs::path root = fs::temp_directory_path() / ("scope-case-" + std::to_string(GetCurrentProcessId()));
  const std::string folder = u8(root) + "\\Gr\xc3\xbc\xc3\x9f" "e";  // Grüße
  fs::create_directories(fromU8(folder + "\\Allowed\\Secret"));
  bridge::FileScope scope;
  scope.allow(folder + "\\Allowed\\**");
  scope.forbid(folder + "\\allowed\\SECRET\\**");
  scope.forbid(folder + "\\Allowed\\Key.bin");
  const std::string FOLDER = u8(root) + "\\GR\xc3\x9c\xc3\x9f" "E";  // GRÜßE: the ü upper-cased
  const std::pair<std::string, bool> cases[] = {
      {folder + "\\Allowed\\x.bin", true},
      {lower(folder) + "\\allowed\\X.BIN", true},
      {FOLDER + "\\ALLOWED\\x.bin", true},
      {slashes(FOLDER) + "/allowed/sub/x.bin", true},
      {folder + "\\Allowed", true},
      {folder + "\\AllowedToo\\x.bin", false},  // not below the allowed folder
      {folder + "\\Allowed\\..\\x.bin", false},
      {folder + "\\Allowed\\Secret\\x.bin", false},
      {FOLDER + "\\allowed\\secret", false},
      {folder + "\\ALLOWED\\key.BIN", false},
      {folder + "\\Allowed\\Key.bin.", false},
      {folder + "\\Allowed\\x.bin:stream", false},
      {"\\\\?\\" + folder + "\\Allowed\\x.bin", false},
      // Reserved device names are devices in every folder.
      {folder + "\\Allowed\\NUL", false},
      {folder + "\\Allowed\\COM1", false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.isAllowed(fromU8(path)), allowed) << path;

  bridge::FileScope all;
  all.allow("**");
  EXPECT_TRUE(all.isAllowed(fromU8(folder + "\\x")));
  EXPECT_TRUE(all.isAllowed("D:\\elsewhere\\x"));
  EXPECT_FALSE(all.isAllowed("\\\\server\\share\\x"));
  for (const char* objectPath : {"\\??\\D:\\elsewhere\\x", "\\??\\UNC\\server\\share\\x", "\\??\\pipe\\x"})
    EXPECT_FALSE(all.isAllowed(objectPath)) << objectPath;
  all.allow("\\\\Server\\Share\\**");  // a share is allowed by a pattern of its own
  EXPECT_TRUE(all.isAllowed("\\\\SERVER\\share\\dir\\x"));
  EXPECT_TRUE(all.isAllowed("//server/share/x"));
  EXPECT_FALSE(all.isAllowed("\\\\server\\other\\x"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace veluna::testing
