// The base-folder codes on Linux's folders (XDG rules).
#include <gtest/gtest.h>

#include "bridge/BaseDirectory.h"
#include "bridge/Bridge.h"

namespace veluna::testing {
namespace {

TEST(BaseDirectory, MapsCodesToThisPlatformsFolders) {
  bridge::BridgeConfig config;
  config.resourceDir = "/opt/ve-luna";
  config.configDir = "/home/u/.config/com.tessaly-audio.solaridge-control-center";
  config.dataDir = config.configDir;
  config.logDir = config.configDir / "logs";
  std::map<std::string, std::string> vars{{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/var/cache/u"}};
  bridge::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  const std::pair<int, std::string> cases[] = {
      {17, "/opt/ve-luna"},
      {18, config.configDir.string()},
      {21, config.configDir.string()},
      {22, config.dataDir.string()},
      {23, config.dataDir.string()},
      {19, config.logDir.string()},
      {25, config.logDir.string()},
      {24, "/var/cache/u/com.tessaly-audio.solaridge-control-center"},
      {2, "/var/cache/u"},
      {3, "/home/u/.config"},
      {4, "/home/u/.local/share"},
      {11, "/home/u"},
      {20, "/tmp"},
  };
  for (const auto& [code, dir] : cases) {
    auto r = bridge::baseDirectory(code, config, env);
    ASSERT_TRUE(r.ok()) << code << ": " << r.error();
    EXPECT_EQ(r->string(), dir) << code;
  }
  EXPECT_EQ(bridge::baseDirectory(0, config, env).error(), "unknown base folder code 0");
  EXPECT_EQ(bridge::baseDirectory(26, config, env).error(), "unknown base folder code 26");
  // No runtime folder in this environment, and no user-dirs file for Music.
  EXPECT_FALSE(bridge::baseDirectory(14, config, env).ok());
  EXPECT_FALSE(bridge::baseDirectory(1, config, env).ok());
}

}  // namespace
}  // namespace veluna::testing
