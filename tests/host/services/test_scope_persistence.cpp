// The scope persistence service: the file itself is out of scope; what it holds is
// re-applied at start and written back.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "services/ScopePersistence.h"

namespace veluna::services {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ScopePersistenceTest : public ::testing::Test {
 protected:
  ScopePersistenceTest() {
    dir_ = fs::temp_directory_path() / ("scope-persistence-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    scope_.allow("**");
  }
  ~ScopePersistenceTest() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "data" / ".persisted-scope"; }
  Json readBack() const {
    std::ifstream in(file());
    return Json::parse(in, nullptr, false);
  }
  fs::path dir_;
  bridge::FileScope scope_;
};

TEST_F(ScopePersistenceTest, ForbidsItsOwnFileAndNothingElse) {
  ScopePersistence service(scope_, file());
  service.start();
  EXPECT_FALSE(scope_.isAllowed(file()));
  EXPECT_FALSE(scope_.isAllowed(dir_ / "data/../data/./.persisted-scope"));
  std::error_code noLinks;
  fs::create_directory_symlink(dir_ / "data", dir_ / "link", noLinks);
  if (!noLinks) {
    EXPECT_FALSE(scope_.isAllowed(dir_ / "link/.persisted-scope"));
  }
  EXPECT_TRUE(scope_.isAllowed(dir_ / "data"));
  EXPECT_TRUE(scope_.isAllowed(dir_ / "data/.persisted-scope2"));
  EXPECT_TRUE(scope_.isAllowed("/etc/hostname"));
  // Written back once at start, even when there was nothing to read.
  EXPECT_EQ(readBack(), (Json{{"allowedPaths", Json::array()}, {"forbiddenPatterns", Json::array()}}));
}

TEST_F(ScopePersistenceTest, ReappliesWhatTheFileHoldsAndRecordsNewPermissions) {
  fs::create_directories(dir_ / "secret");
  std::ofstream(file()) << Json{{"allowedPaths", {(dir_ / "granted").string()}},
                                {"forbiddenPatterns", {(dir_ / "secret/**").string()}}}
                               .dump();
  {
    ScopePersistence service(scope_, file());
    service.start();
    EXPECT_FALSE(scope_.isAllowed(dir_ / "secret/key"));
    EXPECT_FALSE(scope_.isAllowed(dir_ / "secret"));
    EXPECT_TRUE(scope_.isAllowed(dir_ / "secretive"));
    scope_.allow((dir_ / "later").string());
    Json saved = readBack();
    EXPECT_EQ(saved["allowedPaths"], (Json{(dir_ / "granted").string(), (dir_ / "later").string()}));
    EXPECT_EQ(saved["forbiddenPatterns"], Json{(dir_ / "secret/**").string()});
  }
  // The next run starts from what this one left.
  bridge::FileScope next;
  next.allow("**");
  ScopePersistence again(next, file());
  again.start();
  EXPECT_FALSE(next.isAllowed(dir_ / "secret/key"));
  EXPECT_EQ(readBack()["allowedPaths"].size(), 2u);
}

TEST_F(ScopePersistenceTest, ABrokenFileCountsAsEmptyAndIsReplaced) {
  for (const std::string text : {"garbage", "[]", R"({"allowedPaths":"x","forbiddenPatterns":[1,null,""]})"}) {
    SCOPED_TRACE(text);
    std::ofstream(file(), std::ios::trunc) << text;
    bridge::FileScope scope;
    scope.allow("**");
    ScopePersistence service(scope, file());
    service.start();
    EXPECT_FALSE(scope.isAllowed(file()));
    EXPECT_TRUE(scope.isAllowed(dir_ / "data/x"));
    EXPECT_EQ(readBack(), (Json{{"allowedPaths", Json::array()}, {"forbiddenPatterns", Json::array()}}));
  }
}

// A data folder whose name is not ASCII (a user's name in the profile path): the file
// there is the one forbidden, and the one written.
TEST_F(ScopePersistenceTest, WorksInAFolderWhoseNameIsNotAscii) {
  const fs::path data = dir_ / fs::path(u8"J\u00fcrgen \u2713 \u65e5\u672c");
  const fs::path scopeFile = data / ".persisted-scope";
  ScopePersistence service(scope_, scopeFile);
  service.start();
  EXPECT_FALSE(scope_.isAllowed(scopeFile));
  EXPECT_TRUE(scope_.isAllowed(data / "other"));
  EXPECT_TRUE(fs::exists(scopeFile));
  auto utf8 = [](const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  };
  const fs::path granted = data / fs::path(u8"Gr\u00fc\u00dfe");
  scope_.allow(utf8(granted));
  std::ifstream in(scopeFile);
  Json saved = Json::parse(in, nullptr, false);
  // As the scope keeps it: canonical (a short name in the temporary folder's path resolved).
  EXPECT_EQ(saved["allowedPaths"], Json{utf8(bridge::FileScope::canonical(granted))});
  EXPECT_TRUE(saved["allowedPaths"][0].get<std::string>().ends_with("Gr\xc3\xbc\xc3\x9f" "e"));
}

}  // namespace
}  // namespace veluna::services
