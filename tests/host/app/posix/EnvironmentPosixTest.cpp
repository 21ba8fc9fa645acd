#include <cstdlib>

#include <gtest/gtest.h>

#include "app/Environment.h"

// The variable's presence selects the channel, even when it is empty.
TEST(UpdateChannel, EmptyValueCounts) {
  setenv("ZPR_UPDATE_CHANNEL", "", 1);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(veluna::app::updateChannelFromEnvironment());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Setting update channel to pre-release\n");
  unsetenv("ZPR_UPDATE_CHANNEL");
}
