// The runtime's version against the minimum our interfaces need, what each failed process
// of the runtime leads to, and the one-recovery-a-minute rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win/ProcessFailure.h"
#include "platform/win/RuntimeVersion.h"

namespace veluna::platform::win {
namespace {

TEST(RuntimeVersion, ComparesPartByPartAsNumbers) {
  const struct {
    const char* text;
    bool parses;
    bool older;
  } cases[] = {
      {"91.0.864.35", true, false},  // the minimum itself will do
      {"91.0.864.34", true, true},
      {"91.0.865.0", true, false},
      {"90.0.999.999", true, true},
      {"100.0.0.0", true, false},  // not "100" < "91" as text
      {"120.0.2210.91 beta", true, false},
      {"86.0.616.0 stand-in", true, true},
      {"120.0.2210", false, false},
      {"120.0.2210.91.1", false, false},
      {"120.0.-1.91", false, false},
      {"120..2210.91", false, false},
      {"v120.0.2210.91", false, false},
      {"99999999999.0.0.0", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const std::optional<RuntimeVersion> v = parseRuntimeVersion(c.text);
    EXPECT_EQ(v.has_value(), c.parses) << c.text;
    if (v) {
      EXPECT_EQ(olderThanMinimum(*v), c.older) << c.text;
    }
  }
  EXPECT_EQ(parseRuntimeVersion("120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
}

TEST(RuntimeVersion, OnlyTheStableChannelIsTaken) {
  for (const char* preview : {"120.0.2210.91 beta", "121.0.2277.4 dev", "122.0.2300.0 canary"})
    EXPECT_TRUE(isPreviewChannel(preview)) << preview;
  for (const char* stable : {"120.0.2210.91", "120.0.0.0 stand-in"})
    EXPECT_FALSE(isPreviewChannel(stable)) << stable;
}

TEST(ProcessFailure, BrowserStartsAgainPageReloadsHelpersAreLeftToTheRuntime) {
  const struct {
    int kind;
    Recovery recovery;
  } cases[] = {
      {0, Recovery::NewBrowser}, {1, Recovery::Reload}, {2, Recovery::Reload}, {3, Recovery::None},
      {4, Recovery::None},       {6, Recovery::None},   {9, Recovery::None},   {-1, Recovery::None},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyProcessFailure(c.kind).recovery, c.recovery) << c.kind;
  EXPECT_NE(classifyProcessFailure(6).what.find("kind 6"), std::string::npos);
}

TEST(ProcessFailure, OneRecoveryPerMinute) {
  RecoveryBudget budget;
  EXPECT_TRUE(budget.allow(5000));
  EXPECT_FALSE(budget.allow(5000 + RecoveryBudget::kWindowMs - 1));
  // A refused failure does not move the minute on: the process ends there anyway.
  EXPECT_TRUE(budget.allow(5000 + RecoveryBudget::kWindowMs));
  EXPECT_FALSE(budget.allow(5000 + RecoveryBudget::kWindowMs + 10));
}

}  // namespace
}  // namespace veluna::platform::win
