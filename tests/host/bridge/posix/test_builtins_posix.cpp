// The built-in file services on Linux spellings: symbolic links, the working folder,
// files that report no size.
#include "bridge/Harness.h"

namespace veluna::testing {
namespace {

namespace fs = std::filesystem;

class PosixBuiltinTest : public BridgeTest {};

// What reports no size (/proc) is read to its end, not taken as an empty file.
TEST_F(PosixBuiltinTest, AFileWithoutASizeIsReadToItsEnd) {
  attach(main_, mainPage_, true);
  Json a = answer(builtin("fs", "readFile", {{"path", "/proc/self/status"}}));
  EXPECT_EQ(a["raw"], true);
  EXPECT_EQ(a["file"], false);
  EXPECT_NE(a["value"].get<std::string>().find("Pid:"), std::string::npos);
}

TEST_F(PosixBuiltinTest, TheScopeFileIsRefusedWhateverThePathsSpelling) {
  fs::path data = root_ / "config";
  fs::path scopeFile = data / ".persisted-scope";
  writeFile(scopeFile, "{}");
  writeFile(data / "other.txt", "ok");
  bridge_.fileScope().forbid(scopeFile.string());

  fs::create_directories(root_ / "app/sub");
  fs::create_symlink(scopeFile, root_ / "app/link-to-file");
  fs::create_directory_symlink(data, root_ / "app/link-to-folder");
  fs::path cwd = fs::current_path();
  fs::current_path(root_ / "app/sub");

  struct Case {
    std::string path;
    Json options;
  };
  const Case cases[] = {
      {scopeFile.string(), Json::object()},
      {(data / "./.persisted-scope").string(), Json::object()},
      {data.string() + "//.persisted-scope", Json::object()},
      {(root_ / "app/sub/../../config/.persisted-scope").string(), Json::object()},
      {(root_ / "app/link-to-file").string(), Json::object()},
      {(root_ / "app/link-to-folder/.persisted-scope").string(), Json::object()},
      {"../../config/.persisted-scope", Json::object()},  // relative to the working folder
      {".persisted-scope", {{"dir", 22}}},
      {"./x/../.persisted-scope", {{"dir", 21}}},
      {"../config/.persisted-scope", {{"dir", 17}}},
      {"link-to-file", {{"dir", 17}}},
  };
  for (const auto& op : {"readFile", "readTextFile", "exists"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op) + " " + c.path);
      std::string shown = c.path;
      if (c.options.contains("dir")) shown = ((c.options["dir"] == 17 ? root_ / "app" : data) / c.path).string();
      else if (c.path.front() != '/') shown = (root_ / "app/sub" / c.path).string();
      EXPECT_EQ(error(builtin("fs", op, {{"path", c.path}, {"options", c.options}})),
                "path not allowed on the configured scope: " + shown);
    }
  }
  fs::current_path(cwd);
  // Everything else stays readable, the folder that holds the file too.
  EXPECT_EQ(value(builtin("fs", "readTextFile", {{"path", (data / "other.txt").string()}})), "ok");
  EXPECT_TRUE(value(builtin("fs", "readDir", {{"path", data.string()}})).is_array());
}

}  // namespace
}  // namespace veluna::testing
