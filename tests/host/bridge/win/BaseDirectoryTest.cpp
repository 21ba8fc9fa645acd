// The base-folder codes on Windows' Known Folders, checked against the environment the
// system sets up for the same folders.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/BaseDirectory.h"
#include "bridge/Bridge.h"
#include "bridge/PlatformPaths.h"

namespace veluna::testing {
namespace {

namespace fs = std::filesystem;

// Checks baseDirectory against paths put together from the process environment. The test fills a
// config by hand, asks for each folder code in a table and compares the result as UTF-8 text, then
// checks the error text of codes that have no folder. env gives "" for an unset variable, since
// building a std::string from a null pointer is undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(BaseDirectory, MapsCodesToTheKnownFolders) {
  const std::string id = "com.tessaly-audio.solaridge-control-center";
  const std::string roaming = env("APPDATA"), local = env("LOCALAPPDATA"), profile = env("USERPROFILE");
  // An unset variable would leave expected paths such as "\Music", so the test ends here instead
  // of comparing against them.
  ASSERT_FALSE(roaming.empty() || local.empty() || profile.empty());
  bridge::BridgeConfig config;
  config.resourceDir = "C:\\Program Files\\VE-LUNA";
  config.configDir = fromU8(roaming) / id;
  config.dataDir = config.configDir;
  config.logDir = config.configDir / "logs";
  // Codes 9 and 14 are absent because they must fail, as checked after the loop. The config holds
  // only Roaming folders, yet 23 and 24 are expected under Local with the same id.
  const std::pair<int, std::string> cases[] = {
      {1, profile + "\\Music"},
      {2, local},
      {3, roaming},
      {4, roaming},
      {5, local},
      {6, profile + "\\Desktop"},
      {7, profile + "\\Documents"},
      {8, profile + "\\Downloads"},
      {10, env("WINDIR") + "\\Fonts"},
      {11, profile},
      {12, profile + "\\Pictures"},
      {13, env("PUBLIC")},
      {15, roaming + "\\Microsoft\\Windows\\Templates"},
      {16, profile + "\\Videos"},
      {17, "C:\\Program Files\\VE-LUNA"},
      {18, roaming + "\\" + id},
      {19, roaming + "\\" + id + "\\logs"},
      {20, env("TEMP")},
      {21, roaming + "\\" + id},
      {22, roaming + "\\" + id},
      {23, local + "\\" + id},
      {24, local + "\\" + id},
      {25, roaming + "\\" + id + "\\logs"},
  };
  for (const auto& [code, dir] : cases) {
    auto r = bridge::baseDirectory(code, config);
    // ASSERT, not EXPECT: *r on the next line needs a value.
    ASSERT_TRUE(r.ok()) << code << ": " << r.error();
    EXPECT_EQ(u8(*r), dir) << code;
  }
  // No Windows folder is the user's executables or the session's runtime files.
  EXPECT_EQ(bridge::baseDirectory(9, config).error(), "the base folder 9 is not known on this system");
  EXPECT_EQ(bridge::baseDirectory(14, config).error(), "the base folder 14 is not known on this system");
  // 0 and 26 lie just outside the codes 1 to 25 and get a different message from 9 and 14, which
  // are in the range but have no folder.
  EXPECT_EQ(bridge::baseDirectory(0, config).error(), "unknown base folder code 0");
  EXPECT_EQ(bridge::baseDirectory(26, config).error(), "unknown base folder code 26");
}

}  // namespace
}  // namespace veluna::testing
