// The per-user folders and the executable's folder on Windows (run under Wine).
#include "app/Folders.h"

#include <cstdlib>

#include <gtest/gtest.h>

using namespace veluna::app;

TEST(Folders, UnderTheRoamingApplicationData) {
  // The system's own name for the same folder, from the environment it gives processes.
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  const std::filesystem::path roaming(appdata);
  const std::string id = "com.tessaly-audio.solaridge-control-center";
  auto base = userConfigBase();
  ASSERT_TRUE(base);
  EXPECT_TRUE(std::filesystem::equivalent(*base, roaming)) << base->string() << " vs " << roaming.string();
  ASSERT_TRUE(appConfigDir(id));
  EXPECT_EQ(*appConfigDir(id), *base / id);
  EXPECT_EQ(appDataDir(id), appConfigDir(id));
  EXPECT_EQ(*appLogDir(id), *base / id / "logs");
  EXPECT_EQ((*appConfigDir(id) / ".window-state").filename(), ".window-state");
  // The folders the services create there work as any other.
  const auto logs = *appLogDir(id);
  std::filesystem::create_directories(logs);
  EXPECT_TRUE(std::filesystem::is_directory(logs));
}

TEST(Folders, ResourceDirIsTheExecutablesFolder) {
  auto dir = resourceDir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_TRUE(std::filesystem::exists(*dir / "test_app.exe")) << dir->string();
}
