#include "app/Folders.h"

#include <cstdlib>

#include <gtest/gtest.h>

using namespace veluna::app;

TEST(Folders, ConfigBaseFollowsXdgRules) {
  struct Row {
    std::optional<std::string> xdg, home;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"/x/conf", "/home/u", "/x/conf"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"relative/conf", "/home/u", "/home/u/.config"},  // relative values are ignored
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Row& row : rows) {
    auto got = userConfigBase(row.xdg, row.home);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, row.expected)
        << (row.xdg ? *row.xdg : "<unset>");
  }
}

TEST(Folders, PerUserFoldersFromTheEnvironment) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_CONFIG_HOME", "/tmp/vl-xdg", 1);
  const std::string id = "com.tessaly-audio.solaridge-control-center";
  EXPECT_EQ(appConfigDir(id), std::filesystem::path("/tmp/vl-xdg/" + id));
  EXPECT_EQ(appDataDir(id), appConfigDir(id));
  EXPECT_EQ(appLogDir(id), std::filesystem::path("/tmp/vl-xdg/" + id + "/logs"));
  if (saved) setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(Folders, ResourceDirIsTheExecutablesFolder) {
  auto dir = resourceDir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(std::filesystem::weakly_canonical(*dir),
            std::filesystem::weakly_canonical(std::filesystem::path(VE_LUNA_BINARY_DIR) / "tests"));
}
