// A write that only fails when the file is closed (the bytes wait in a buffer until then)
// is still a failure: /dev/full takes the open and refuses the data.
#include <gtest/gtest.h>

#include "services/FileExport.h"

namespace veluna::services {
namespace {

TEST(FileExportWrite, AFailureAtCloseIsReported) {
  auto written = FileExport::writeFile("/dev/full", "name,ip\r\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "failed to write /dev/full: No space left on device");
}

}  // namespace
}  // namespace veluna::services
