#include "app/Environment.h"

#include <cstdlib>

#include <gtest/gtest.h>

using veluna::app::parseLogLevel;
using veluna::log::LevelFilter;

TEST(LogLevel, ParsesTheVariableAsSpecified) {
  struct Row {
    std::optional<std::string> raw;
    LevelFilter level;
    std::string line;
  };
  const Row rows[] = {
      {std::nullopt, LevelFilter::Info, "Parsed log level: INFO"},
      {"Debug", LevelFilter::Debug, "Parsed log level: DEBUG"},
      {"DEBUG", LevelFilter::Debug, "Parsed log level: DEBUG"},
      {"debug", LevelFilter::Debug, "Parsed log level: DEBUG"},
      {"off", LevelFilter::Off, "Parsed log level: OFF"},
      {"Error", LevelFilter::Error, "Parsed log level: ERROR"},
      {"wArN", LevelFilter::Warn, "Parsed log level: WARN"},
      {"TRACE", LevelFilter::Trace, "Parsed log level: TRACE"},
      {"warning", LevelFilter::Info, "Unable to parse log level: warning"},
      {" info", LevelFilter::Info, "Unable to parse log level:  info"},
      {"info ", LevelFilter::Info, "Unable to parse log level: info "},
      {"", LevelFilter::Info, "Unable to parse log level: "},
      // Not Unicode text: treated as unset.
      {std::string("de\xff" "bug"), LevelFilter::Info, "Parsed log level: INFO"},
  };
  for (const Row& row : rows) {
    const auto choice = row.raw ? parseLogLevel(std::string_view(*row.raw)) : parseLogLevel(std::nullopt);
    EXPECT_EQ(choice.level, row.level) << (row.raw ? *row.raw : "<unset>");
    EXPECT_EQ(choice.line, row.line) << (row.raw ? *row.raw : "<unset>");
  }
}

TEST(LogLevel, FromEnvironmentPrintsTheLineOnStdout) {
  setenv("ZPR_LOG_LEVEL", "warning", 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(veluna::app::logLevelFromEnvironment(), LevelFilter::Info);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unable to parse log level: warning\n");

  unsetenv("ZPR_LOG_LEVEL");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(veluna::app::logLevelFromEnvironment(), LevelFilter::Info);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Parsed log level: INFO\n");
}

TEST(UpdateChannel, OnlyPresenceCounts) {
  using veluna::app::updateChannelSelected;
  EXPECT_FALSE(updateChannelSelected(std::nullopt));
  EXPECT_TRUE(updateChannelSelected(""));
  EXPECT_TRUE(updateChannelSelected("stable"));
  EXPECT_TRUE(updateChannelSelected("pre-release"));
  EXPECT_TRUE(updateChannelSelected("\xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(updateChannelSelected("\xc3"));  // cut-off sequence: not Unicode

  // An empty value counts too (tests/host/app/posix/: Windows cannot set one in-process).
  for (const char* value : {"stable", "pre-release"}) {
    setenv("ZPR_UPDATE_CHANNEL", value, 1);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(veluna::app::updateChannelFromEnvironment());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Setting update channel to pre-release\n");
  }
  unsetenv("ZPR_UPDATE_CHANNEL");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(veluna::app::updateChannelFromEnvironment());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Utf8, RejectsWhatIsNotUnicodeText) {
  using veluna::app::isValidUtf8;
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xf0\x9f\x8e\x9b"));          // U+1F39B
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));                 // overlong "/"
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));             // surrogate
  EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));         // past U+10FFFF
  EXPECT_FALSE(isValidUtf8("\x80"));
}
