// The built-in services as the page calls them: permissions, app, path, window, fs and
// the file-access scope. The spellings of paths that only one platform has are in
// posix/ and win/.
#include "bridge/Harness.h"
#include "bridge/Base64.h"
#include "bridge/PlatformPaths.h"

namespace veluna::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDocs = " not in the allowlist (https://docs.ve-luna.invalid/host-services#allowlist)";

std::string systemText(int err) { return std::generic_category().message(err); }

std::string decodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    buf = (buf << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

class BuiltinTest : public BridgeTest {};

TEST_F(BuiltinTest, RefusedOperationsAndMissingModulesAnswerTheirFixedTexts) {
  struct Case {
    std::string module, op, error;
  };
  const Case cases[] = {
      {"window", "setTitle", "'window > setTitle'" + kDocs},
      {"window", "setSize", "'window > setSize'" + kDocs},
      {"window", "close", "'window > close'" + kDocs},
      {"window", "setFullscreen", "'window > setFullscreen'" + kDocs},
      {"window", "startDragging", "'window > startDragging'" + kDocs},
      {"app", "show", "'app > show'" + kDocs},
      {"app", "hide", "'app > hide'" + kDocs},
      {"fs", "writeFile", "'fs > writeFile'" + kDocs},
      {"fs", "removeFile", "'fs > removeFile'" + kDocs},
      {"fs", "renameFile", "'fs > renameFile'" + kDocs},
      {"shell", "open", "The `shell` module is not enabled. You must enable one of its APIs in the allowlist."},
      {"shell", "execute", "The `shell` module is not enabled. You must enable one of its APIs in the allowlist."},
      {"http", "fetch", "The `http` module is not enabled. You must enable one of its APIs in the allowlist."},
      {"dialog", "open", "The `dialog` module is not enabled. You must enable one of its APIs in the allowlist."},
      {"process", "exit", "The `process` module is not enabled. You must enable one of its APIs in the allowlist."},
      {"clipboard", "readText", "The `clipboard` module is not enabled. You must enable one of its APIs in the allowlist."},
      {"Window", "setMinSize", "The `Window` module is not enabled. You must enable one of its APIs in the allowlist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + " > " + c.op);
    EXPECT_EQ(error(builtin(c.module, c.op, {{"title", "x"}})), c.error);
  }
  EXPECT_EQ(main_.current.width, 800);  // nothing was changed on the window
}

TEST_F(BuiltinTest, AppAnswersNameAndVersion) {
  EXPECT_EQ(value(builtin("app", "getAppVersion")), "2026.24.0+27278842238");
  EXPECT_EQ(value(builtin("app", "getAppName")), "VE-LUNA");
  EXPECT_TRUE(value(builtin("app", "getFrameworkVersion")).is_string());
}

TEST_F(BuiltinTest, PathJoinsWithThePlatformsSeparatorAndResolvesBaseFolders) {
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(value(builtin("path", "sep")), sep);
  for (const auto& c : joinCases()) EXPECT_EQ(value(builtin("path", "join", {{"paths", c.segments}})), c.joined);
  for (const auto& c : resolveCases()) EXPECT_EQ(value(builtin("path", "resolve", {{"paths", c.segments}})), c.joined);
  EXPECT_EQ(value(builtin("path", "resolve", {{"paths", {"x"}}})), u8(fs::current_path() / "x"));
  for (const auto& c : pathTextCases()) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(value(builtin("path", "isAbsolute", {{"path", c.in}})), c.absolute);
    EXPECT_EQ(value(builtin("path", "normalize", {{"path", c.in}})), c.normal);
  }
  EXPECT_EQ(value(builtin("path", "resolvePath", {{"path", "resources/firmware"}, {"directory", 17}})),
            u8(root_ / "app" / "resources" / "firmware"));
  EXPECT_EQ(error(builtin("path", "join", {{"paths", "resources"}})),
            "invalid args `paths` for command `join`: expected a list of texts");
  EXPECT_EQ(error(builtin("path", "resolvePath", {{"path", "x"}, {"directory", 99}})), "unknown base folder code 99");
}

TEST_F(BuiltinTest, WindowMinimumSizeAndStateQueriesRunOnTheMainThread) {
  EXPECT_EQ(value(builtin("window", "setMinSize", {{"value", {{"type", "Logical"}, {"width", 800}, {"height", 600}}}})),
            Json());
  EXPECT_EQ(main_.minSize, std::make_pair(800.0, 600.0));
  main_.scale = 2;
  value(builtin("window", "setMinSize", {{"value", {{"type", "Physical"}, {"width", 1000}, {"height", 700}}}}));
  EXPECT_EQ(main_.minSize, std::make_pair(500.0, 350.0));

  main_.current.maximized = true;
  main_.current.x = 10;
  main_.current.y = 20;
  EXPECT_EQ(value(builtin("window", "isMaximized")), true);
  EXPECT_EQ(value(builtin("window", "scaleFactor")), 2.0);
  EXPECT_EQ(value(builtin("window", "innerSize")), (Json{{"type", "Logical"}, {"width", 800}, {"height", 600}}));
  EXPECT_EQ(value(builtin("window", "outerPosition")), (Json{{"type", "Logical"}, {"x", 10}, {"y", 20}}));
  // Only this application's windows.
  EXPECT_EQ(error(builtin("window", "isVisible", {{"label", "devtools"}})), "window not found: devtools");
}

// Names that are not ASCII: a folder and a file, in the page's UTF-8.
const std::string kFolderName = "Ordner-\xc3\xa4\xe2\x9c\x93";                          // Ordner-ä✓
const std::string kFileName = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac_1.0.0.bin";  // Grüße 日本_1.0.0.bin

TEST_F(BuiltinTest, ReadDirListsInFileSystemOrderWithChildren) {
  fs::path fw = root_ / "app" / "resources" / "firmware";
  writeFile(fw / "TES-A_1.2.3.bin", "a");
  writeFile(fw / "sub/TES-B_2.0.0.bin", "b");
  writeFile(fw / "sub/deeper/c.bin", "c");
  writeFile(fw / "z.bin", "z");
  writeFile(fw / fromU8(kFolderName) / fromU8(kFileName), "u");

  Json listing = value(builtin("fs", "readDir", {{"path", "resources/firmware"}, {"options", {{"dir", 17}, {"recursive", true}}}}));

  // The order the OS lists them in, not a sorted one.
  std::function<void(const Json&, const fs::path&)> check = [&](const Json& entries, const fs::path& dir) {
    auto names = osListingOrder(dir);
    ASSERT_EQ(entries.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Json& e = entries[i];
      EXPECT_EQ(e["name"], names[i]);
      EXPECT_EQ(e["path"], u8(dir / fromU8(names[i])));
      if (fs::is_directory(dir / fromU8(names[i]))) check(e["children"], dir / fromU8(names[i]));
      else EXPECT_TRUE(e["children"].is_null());
    }
  };
  check(listing, fw);

  Json flat = value(builtin("fs", "readDir", {{"path", u8(fw)}}));
  for (const auto& e : flat) EXPECT_TRUE(e["children"].is_null()) << e.dump();
}

// A file whose folder and name are not ASCII: listed, read and checked by the path the
// listing gives; once removed it is gone from the listing and reads fail.
TEST_F(BuiltinTest, ANameThatIsNotAsciiIsListedReadAndGoneOnceRemoved) {
  const fs::path folder = root_ / "app" / fromU8(kFolderName);
  writeFile(folder / fromU8(kFileName), "firmware bytes");
  ASSERT_TRUE(fs::exists(folder / fromU8(kFileName)));  // created under its real name

  Json listing = value(builtin("fs", "readDir", {{"path", kFolderName}, {"options", {{"dir", 17}}}}));
  ASSERT_EQ(listing.size(), 1u) << listing.dump();
  EXPECT_EQ(listing[0]["name"], kFileName);
  const std::string path = listing[0]["path"].get<std::string>();
  EXPECT_EQ(path, u8(folder / fromU8(kFileName)));
  EXPECT_EQ(value(builtin("fs", "readTextFile", {{"path", path}})), "firmware bytes");
  EXPECT_EQ(decodeBase64(value(builtin("fs", "readFile", {{"path", path}})).get<std::string>()), "firmware bytes");
  EXPECT_EQ(value(builtin("fs", "exists", {{"path", path}})), true);
  EXPECT_EQ(value(builtin("path", "basename", {{"path", path}})), kFileName);

  ASSERT_TRUE(fs::remove(folder / fromU8(kFileName)));
  EXPECT_EQ(value(builtin("fs", "readDir", {{"path", u8(folder)}})), Json::array());
  EXPECT_EQ(value(builtin("fs", "exists", {{"path", path}})), false);
  EXPECT_EQ(error(builtin("fs", "readFile", {{"path", path}})), systemText(ENOENT));
}

TEST_F(BuiltinTest, ALinkLoopIsNotFollowedForever) {
  fs::path fw = root_ / "app/resources/firmware";
  writeFile(fw / "a.bin", "a");
  std::error_code ec;
  fs::create_directory_symlink(fw, fw / "loop", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  Json listing = value(builtin("fs", "readDir", {{"path", fw.string()}, {"options", {{"recursive", true}}}}));
  bool sawLoop = false;
  for (const auto& e : listing) {
    if (e["name"] != "loop") continue;
    sawLoop = true;
    EXPECT_EQ(e["children"], Json::array());
  }
  EXPECT_TRUE(sawLoop);
}

TEST_F(BuiltinTest, FileSystemFailuresAnswerTheSystemsText) {
  writeFile(root_ / "app/file.bin", "x");
  fs::create_directories(root_ / "app/folder");
  EXPECT_EQ(error(builtin("fs", "readDir", {{"path", "resources/firmware"}, {"options", {{"dir", 17}, {"recursive", true}}}})),
            systemText(ENOENT));
  EXPECT_EQ(error(builtin("fs", "readDir", {{"path", (root_ / "app/file.bin").string()}})), systemText(ENOTDIR));
  EXPECT_EQ(error(builtin("fs", "readFile", {{"path", (root_ / "app/missing.bin").string()}})), systemText(ENOENT));
  EXPECT_EQ(error(builtin("fs", "readFile", {{"path", (root_ / "app/folder").string()}})), systemText(EISDIR));
}

TEST_F(BuiltinTest, AFileWithoutReadAccessAnswersTheSystemsText) {
  // Windows counts as root here: its files keep no POSIX mode bits to take away.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read access; run as a user to check this refusal";
  writeFile(root_ / "app/locked.bin", "x");
  fs::permissions(root_ / "app/locked.bin", fs::perms::none);
  EXPECT_EQ(error(builtin("fs", "readFile", {{"path", (root_ / "app/locked.bin").string()}})), systemText(EACCES));
}

TEST_F(BuiltinTest, ReadFileGivesTheBytesUnchanged) {
  std::string bytes;
  for (int round = 0; round < 40; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * 7 + round) & 0xff);
  // Around the encoder's block size too.
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 767u, 3071u, 3072u, 3073u, 3074u, 10240u}) {
    SCOPED_TRACE(len);
    writeFile(root_ / "app/f.bin", bytes.substr(0, len));
    Json v = value(builtin("fs", "readFile", {{"path", (root_ / "app/f.bin").string()}, {"options", Json::object()}}));
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.get<std::string>(), bridge::base64(bytes.substr(0, len)));
    EXPECT_EQ(decodeBase64(v.get<std::string>()), bytes.substr(0, len));
  }
  // The framing leaves room for the largest id the page can send.
  writeFile(root_ / "app/f.bin", bytes);
  auto big = send(Json{{"id", 9007199254740992ull},
                       {"module", "fs"},
                       {"op", "readFile"},
                       {"args", {{"path", (root_ / "app/f.bin").string()}}}});
  Json framed = answer(big);
  EXPECT_EQ(framed["bytes"], true);
  EXPECT_EQ(decodeBase64(framed["value"].get<std::string>()), bytes);

  EXPECT_EQ(bridge::base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(bridge::base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(bridge::base64("foob"), "Zm9vYg==");

  writeFile(root_ / "app/t.txt", "firmware \xe2\x9c\x93");
  EXPECT_EQ(value(builtin("fs", "readTextFile", {{"path", (root_ / "app/t.txt").string()}})), "firmware \xe2\x9c\x93");
  EXPECT_EQ(value(builtin("fs", "exists", {{"path", (root_ / "app/t.txt").string()}})), true);
}

// A window that takes file bytes as they are gets them in the answer's place, in order
// with its other messages; refusals and failures stay error answers.
TEST_F(BuiltinTest, RawFileBytesAreTheAnswerInItsPlace) {
  std::string bytes;
  for (int b = 0; b < 5000; ++b) bytes += static_cast<char>((b * 31) & 0xff);
  writeFile(root_ / "app/f.bin", bytes);
  writeFile(root_ / "app/empty.bin", "");
  attach(main_, mainPage_, true);

  auto raw = [&](const std::string& path, bool asFile) {
    Json a = answer(builtin("fs", "readFile", {{"path", path}}));
    EXPECT_EQ(a["raw"], true) << a.dump().substr(0, 80);
    EXPECT_EQ(a["file"], asFile) << path;
    return a["value"].get<std::string>();
  };
  // A regular file goes as itself; what reports no size is read to its end here.
  EXPECT_EQ(raw((root_ / "app/f.bin").string(), true), bytes);
  EXPECT_EQ(raw((root_ / "app/empty.bin").string(), false), "");

  // Answers leave in the order the calls finish; a read between two quick calls keeps
  // its place among them.
  mainPage_.messages.clear();
  auto before = builtin("app", "getAppName");
  settle();
  auto read = builtin("fs", "readFile", {{"path", (root_ / "app/f.bin").string()}});
  answer(read);
  auto after = builtin("app", "getAppName");
  answer(after);
  std::vector<std::uint64_t> order;
  for (const auto& m : mainPage_.messages) order.push_back(m["id"].get<std::uint64_t>());
  EXPECT_EQ(order.front(), before);
  EXPECT_EQ(order.back(), after);
  EXPECT_LT(std::find(order.begin(), order.end(), read), std::find(order.begin(), order.end(), after));

  bridge_.fileScope().forbid((root_ / "app/f.bin").string());
  EXPECT_EQ(error(builtin("fs", "readFile", {{"path", (root_ / "app/f.bin").string()}})),
            "path not allowed on the configured scope: " + (root_ / "app/f.bin").string());
  EXPECT_EQ(error(builtin("fs", "readFile", {{"path", (root_ / "app/missing.bin").string()}})), systemText(ENOENT));
  EXPECT_EQ(value(builtin("fs", "readTextFile", {{"path", (root_ / "app/empty.bin").string()}})), "");

  // A page reset drops a read still in flight; the new page gets nothing of it.
  mainPage_.messages.clear();
  auto stale = builtin("fs", "readFile", {{"path", (root_ / "app/empty.bin").string()}});
  bridge_.onPageReset("main");
  pumpMainIdle();
  EXPECT_TRUE(mainPage_.answers(stale).empty());
}

}  // namespace
}  // namespace veluna::testing
