#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veluna::app {
namespace {

TEST(CommandLine, HelpAndVersionAreAskedForByTheirOptionsOnly) {
  using R = CommandLineRequest;
  const struct {
    std::vector<std::string> args;
    R expected;
  } cases[] = {
      {{}, R::Run},
      {{"--help"}, R::Help},
      {{"-h"}, R::Help},
      {{"--version"}, R::Version},
      {{"-V"}, R::Version},
      {{"/UPDATE", "--version", "--help"}, R::Version},  // the first decides
      {{"--", "--help"}, R::Run},                         // after "--" nothing is an option
      {{"--Help", "-help", "help", "--help=1", "-v"}, R::Run},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(commandLineRequest(c.args), c.expected) << shown;
  }
}

TEST(CommandLine, TextsNameTheProductItsVersionAndTheOptions) {
  const AppContext context;
  EXPECT_EQ(versionText(context), "VE-LUNA 2026.24.0+27278842238\n");
  const std::string help = helpText(context);
  for (const char* part : {"--help", "--version", "ZPR_LOG_LEVEL", "ZPR_UPDATE_CHANNEL"}) EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace veluna::app
