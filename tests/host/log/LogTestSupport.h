#pragma once
// The log tests' fixture: a fresh log folder per test, removed afterwards.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "log/LogService.h"

namespace fs = std::filesystem;
using namespace veluna::log;

namespace logtest {

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder per test, removed afterwards.
class LogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vl-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    dir = root / "config" / "com.tessaly-audio.solaridge-control-center" / "logs";
  }
  void TearDown() override { fs::remove_all(root); }

  std::shared_ptr<LogService> make(LevelFilter level, int stdoutFd = -1) {
    auto r = LogService::create({level, dir, "VE-LUNA.log", stdoutFd});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : nullptr;
  }
  std::string file() const { return slurp(dir / "VE-LUNA.log"); }

  fs::path root, dir;
};

inline const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]*)\]\[([A-Z]+)\] (.*))");

}  // namespace logtest

using logtest::kLine;
using logtest::LogDir;
using logtest::slurp;
