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

// What writers p (of `processes`) on threads t (of `threads`) logged, `lines` each: every
// line whole, one body of 3000 + 100 t letters 'a' + p * threads + t under target "p{p}".
inline void expectWholeLines(const std::string& text, int processes, int threads, int lines) {
  std::istringstream in(text);
  int count = 0;
  std::smatch match;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line.substr(0, 80);
    const std::string body = match[3];
    ASSERT_FALSE(body.empty());
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "torn line";
    const int writer = body[0] - 'a';
    EXPECT_EQ(match[1].str(), "p" + std::to_string(writer / threads));
    EXPECT_EQ(body.size(), 3000u + 100u * static_cast<unsigned>(writer % threads));
  }
  EXPECT_EQ(count, processes * threads * lines);
}

}  // namespace logtest

using logtest::kLine;
using logtest::expectWholeLines;
using logtest::LogDir;
using logtest::slurp;
