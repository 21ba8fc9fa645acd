#include "update/UpdaterProgress.h"

#include <gtest/gtest.h>

namespace veluna::update {
namespace {

TEST(UpdaterProgress, TheDownloadReadsInMegabytesAndReachesAHundredOnlyAtItsEnd) {
  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    const char* status;
    std::optional<double> fraction;
  } cases[] = {
      {0, 3000000, "0.0 MB of 3.0 MB (0 %)", 0.0},
      {1500000, 3000000, "1.5 MB of 3.0 MB (50 %)", 0.5},
      {2999999, 3000000, "3.0 MB of 3.0 MB (99 %)", 2999999.0 / 3000000.0},
      {3000000, 3000000, "3.0 MB of 3.0 MB (100 %)", 1.0},
      {260000, std::nullopt, "0.3 MB", std::nullopt},  // no length announced
      {260000, 0, "0.3 MB", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadStatus(c.received, c.total), c.status) << c.received;
    EXPECT_EQ(downloadFraction(c.received, c.total), c.fraction) << c.received;
  }
}

}  // namespace
}  // namespace veluna::update
