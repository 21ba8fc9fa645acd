// The bridge's small parts on their own: the log command, origins, path texts and
// base folders.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/BuiltinCommands.h"
#include "bridge/Builtins.h"
#include "bridge/Origin.h"
#include "bridge/PathRules.h"
#include "bridge/PlatformPaths.h"
#include "bridge/Responder.h"
#include "log/Log.h"

namespace veluna::testing {
namespace {

using bridge::Json;

struct Record {
  log::Level level;
  std::string target, message;
};

class LogCommandTest : public ::testing::Test {
 protected:
  LogCommandTest() {
    log::installSink([this](log::Level l, std::string_view t, std::string_view m) {
      std::lock_guard lock(mutex_);
      records_.push_back({l, std::string(t), std::string(m)});
    });
  }
  ~LogCommandTest() override { log::installSink(nullptr); }

  // The answer: {ok, value}.
  std::pair<bool, Json> run(const Json& args) {
    std::pair<bool, Json> out{false, "unanswered"};
    bridge::makeLogCommand()(args, bridge::CallContext{"main", nullptr},
                             bridge::makeResponder([&](bool ok, Json v) { out = {ok, std::move(v)}; }));
    return out;
  }

  std::mutex mutex_;
  std::vector<Record> records_;
};

TEST_F(LogCommandTest, WritesThePagesRecordWithItsLocation) {
  struct Case {
    Json args;
    log::Level level;
    std::string target;
  };
  const Case cases[] = {
      {{{"level", 3}, {"message", "App Started"}, {"location", "webview::unknown"}, {"file", nullptr},
        {"line", nullptr}, {"keyValues", nullptr}},
       log::Level::Info, "webview::unknown"},
      {{{"level", 1}, {"message", "t"}, {"location", nullptr}}, log::Level::Trace, "webview"},
      {{{"level", 5}, {"message", "two\nlines"}}, log::Level::Error, "webview"},
      {{{"level", 4}, {"message", ""}, {"location", "x"}, {"keyValues", {{"k", "v"}}}}, log::Level::Warn, "x"},
  };
  for (const auto& c : cases) {
    records_.clear();
    auto [ok, value] = run(c.args);
    EXPECT_TRUE(ok) << c.args.dump();
    EXPECT_EQ(value, Json());
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].level, c.level);
    EXPECT_EQ(records_[0].target, c.target);
    EXPECT_EQ(records_[0].message, c.args["message"]);
  }
}

TEST_F(LogCommandTest, ABadLevelOrMessageIsAnArgumentErrorAndLogsNothing) {
  const std::string badLevel = "invalid args `level` for command `log`: expected an integer from 1 (trace) to 5 (error)";
  const std::string badMessage = "invalid args `message` for command `log`: expected a text";
  const std::pair<Json, std::string> cases[] = {
      {{{"level", 0}, {"message", "m"}}, badLevel},
      {{{"level", 6}, {"message", "m"}}, badLevel},
      {{{"level", -3}, {"message", "m"}}, badLevel},
      {{{"level", 2.5}, {"message", "m"}}, badLevel},
      {{{"level", "3"}, {"message", "m"}}, badLevel},
      {{{"level", nullptr}, {"message", "m"}}, badLevel},
      {{{"message", "m"}}, badLevel},
      {{{"level", 3}, {"message", 5}}, badMessage},
      {{{"level", 3}, {"message", nullptr}}, badMessage},
      {{{"level", 3}}, badMessage},
  };
  for (const auto& [args, text] : cases) {
    auto [ok, value] = run(args);
    EXPECT_FALSE(ok) << args.dump();
    EXPECT_EQ(value, text) << args.dump();
  }
  EXPECT_TRUE(records_.empty());
}

TEST(PathTexts, NormaliseJoinAndSplitLikeThePlatform) {
  for (const auto& c : pathTextCases()) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(bridge::normalizePath(c.in), c.normal);
    EXPECT_EQ(bridge::dirnamePath(c.in), c.dir);
    EXPECT_EQ(bridge::basenamePath(c.in), c.base);
    EXPECT_EQ(bridge::extnamePath(c.in), c.ext);
    EXPECT_EQ(bridge::os::splitRoot(c.in).absolute, c.absolute);
  }
  for (const auto& c : joinCases()) EXPECT_EQ(bridge::joinPaths(c.segments), c.joined) << c.joined;
  EXPECT_EQ(bridge::basenamePath("x/TES-A_1.2.3.bin", ".bin"), "TES-A_1.2.3");
}

}  // namespace
}  // namespace veluna::testing
