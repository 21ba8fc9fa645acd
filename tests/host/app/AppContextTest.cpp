#include "app/AppContext.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/Fatal.h"
#include "app/SemVer.h"

using namespace veluna::app;

TEST(AppContext, FixedValues) {
  auto ctx = AppContext::create();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->productName, "VE-LUNA");
  EXPECT_EQ(ctx->versionText, "2026.24.0+27278842238");
  EXPECT_EQ(ctx->version.major, 2026u);
  EXPECT_EQ(ctx->version.minor, 24u);
  EXPECT_EQ(ctx->version.patch, 0u);
  EXPECT_TRUE(ctx->version.prerelease.empty());
  EXPECT_EQ(ctx->version.build, std::vector<std::string>{"27278842238"});
  EXPECT_EQ(ctx->version.toString(), ctx->versionText);
  EXPECT_EQ(ctx->authors, "Tessaly Audio \xc2\xae");
  EXPECT_EQ(ctx->description, "Solaridge Control Center");
  EXPECT_EQ(ctx->identifier, "com.tessaly-audio.solaridge-control-center");

  const WindowConfig& w = ctx->mainWindow;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "VE-LUNA");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.x || w.y || w.minWidth || w.minHeight || w.maxWidth || w.maxHeight);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.visible &&
              w.focused && w.fileDropEnabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.alwaysOnTop || w.contentProtected ||
               w.skipTaskbar);
  EXPECT_FALSE(w.theme || w.userAgent);
}

TEST(AppContext, WindowIconIs32By32Rgba) {
  const WindowIcon& icon = windowIcon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);      // rounded, transparent corners
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);  // opaque middle
  EXPECT_EQ(AppContext::create()->icon.rgba.data(), icon.rgba.data());
}

TEST(SemVer, ParsesAndOrders) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+a_b", "v1.2.3", "1.2.-3", "99999999999999999999.0.0"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0", "2026.24.0+27278842238"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = SemVer::parse(ordered[i]), b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(a->compare(*b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(b->compare(*a), 0);
  }
  EXPECT_EQ(SemVer::parse("1.0.0+a")->compare(*SemVer::parse("1.0.0+b")), 0);  // build metadata ignored
  EXPECT_EQ(SemVer::parse("1.2.3-rc.1+build.007")->toString(), "1.2.3-rc.1+build.007");
}

TEST(FatalStartup, MessageOnStderrAndNonZeroExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatalStartup("failed to find unused port"), ::testing::ExitedWithCode(1),
              "^failed to find unused port\n$");
}
