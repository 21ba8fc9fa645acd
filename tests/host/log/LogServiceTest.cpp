#include "log/LogService.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/LogTestSupport.h"

using ::testing::HasSubstr;

namespace {

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace

TEST(LogFormat, LineLayoutInUtc) {
  EXPECT_EQ(formatLine(utc(2026, 3, 3, 14, 5, 9), "app", Level::Warn, "M"), "[2026-03-03][14:05:09][app][WARN] M");
  EXPECT_EQ(formatLine(utc(2031, 12, 31, 0, 0, 0), "webview::unknown", Level::Info, "App Started"),
            "[2031-12-31][00:00:00][webview::unknown][INFO] App Started");
  EXPECT_EQ(formatLine(utc(2026, 1, 2, 23, 59, 58), "", Level::Trace, ""), "[2026-01-02][23:59:58][][TRACE] ");
}

TEST(LogFormat, FilterLetsThroughItsLevelAndMoreSevere) {
  struct Row {
    LevelFilter filter;
    std::vector<Level> passing;
  };
  const std::vector<Level> all = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
  const Row rows[] = {
      {LevelFilter::Off, {}},
      {LevelFilter::Error, {Level::Error}},
      {LevelFilter::Warn, {Level::Error, Level::Warn}},
      {LevelFilter::Info, {Level::Error, Level::Warn, Level::Info}},
      {LevelFilter::Debug, {Level::Error, Level::Warn, Level::Info, Level::Debug}},
      {LevelFilter::Trace, all},
  };
  for (const Row& row : rows) {
    for (Level l : all) {
      const bool expected = std::find(row.passing.begin(), row.passing.end(), l) != row.passing.end();
      EXPECT_EQ(passes(row.filter, l), expected) << filterName(row.filter) << " / " << levelName(l);
    }
  }
  EXPECT_FALSE(passes(LevelFilter::Trace, static_cast<Level>(0)));
  EXPECT_FALSE(passes(LevelFilter::Trace, static_cast<Level>(6)));
}

TEST_F(LogDir, WritesStdoutThenFileThenPageInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto svc = make(LevelFilter::Info, fds[1]);
  ASSERT_TRUE(svc);
  EXPECT_TRUE(fs::is_directory(dir));  // created with its parents

  std::mutex m;
  std::vector<std::pair<std::string, int>> page;
  std::set<std::thread::id> pageThreads;
  svc->setPageSink([&](const std::string& line, int level) {
    std::lock_guard lock(m);
    page.emplace_back(line, level);
    pageThreads.insert(std::this_thread::get_id());
  });
  svc->log(Level::Info, "app", "first");
  svc->log(Level::Debug, "app", "dropped at Info");
  svc->log(Level::Error, "webview::unknown", "second");
  svc->flushPage();
  close(fds[1]);

  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  const std::string f = file();
  EXPECT_EQ(out, f);
  std::smatch match;
  std::istringstream lines(f);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    got.push_back(match[1].str() + "|" + match[2].str() + "|" + match[3].str());
  }
  EXPECT_THAT(got, ::testing::ElementsAre("app|INFO|first", "webview::unknown|ERROR|second"));
  EXPECT_EQ(f.find('\r'), std::string::npos);

  std::lock_guard lock(m);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_THAT(page[0].first, ::testing::EndsWith("[app][INFO] first"));
  EXPECT_EQ(page[0].second, 3);
  EXPECT_THAT(page[1].first, ::testing::EndsWith("[webview::unknown][ERROR] second"));
  EXPECT_EQ(page[1].second, 5);
  EXPECT_EQ(page[0].first + "\n" + page[1].first + "\n", f);  // the whole line, without the LF
  // Delivered off the logging thread, so a slow page never holds up a log call.
  EXPECT_EQ(pageThreads.size(), 1u);
  EXPECT_EQ(pageThreads.count(std::this_thread::get_id()), 0u);
}

TEST_F(LogDir, MultiLineMessageIsWrittenUnchanged) {
  auto svc = make(LevelFilter::Trace);
  ASSERT_TRUE(svc);
  svc->log(Level::Info, "webview::unknown", "line one\nline two\n  line three");
  const std::string f = file();
  EXPECT_THAT(f, ::testing::EndsWith("[webview::unknown][INFO] line one\nline two\n  line three\n"));
  EXPECT_EQ(std::count(f.begin(), f.end(), '['), 4);  // one time stamp, on the first line only
}

TEST_F(LogDir, SizeLimitAppliesOnceAtStart) {
  struct Row {
    std::size_t size;
    bool kept;
  };
  for (const Row row : {Row{40000, true}, Row{40001, false}, Row{0, true}, Row{120000, false}}) {
    fs::create_directories(dir);
    { std::ofstream(dir / "VE-LUNA.log", std::ios::binary | std::ios::trunc) << std::string(row.size, 'x'); }
    auto svc = make(LevelFilter::Info);
    ASSERT_TRUE(svc);
    svc->log(Level::Info, "app", "after start");
    const std::string f = file();
    const std::string prefix = row.kept ? std::string(row.size, 'x') : std::string();
    EXPECT_EQ(f.substr(0, prefix.size()), prefix) << row.size;
    const std::string appended = f.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(appended, std::regex(R"(\[[^\n]*\]\[app\]\[INFO\] after start\n)"))) << row.size;
    svc.reset();
    fs::remove_all(dir);
  }
  // While running the file may grow past the limit: it is not cut.
  auto svc = make(LevelFilter::Info);
  const std::string big(50000, 'y');
  svc->log(Level::Info, "app", big);
  svc->log(Level::Info, "app", "still here");
  EXPECT_GT(fs::file_size(dir / "VE-LUNA.log"), 50000u);
  EXPECT_THAT(file(), HasSubstr("still here"));
}

TEST_F(LogDir, SetUpFailures) {
  auto none = LogService::create({LevelFilter::Info, std::nullopt});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "app_log_dir is None");

  // The log folder's place is taken by a plain file.
  fs::create_directories(dir.parent_path());
  { std::ofstream(dir) << "not a folder"; }
  auto blocked = LogService::create({LevelFilter::Info, dir});
  EXPECT_FALSE(blocked.ok());
}

TEST_F(LogDir, InstalledServiceReceivesProcessRecords) {
  auto svc = make(LevelFilter::Debug);
  ASSERT_TRUE(svc);
  LogService::install(svc);
  veluna::log::info("from the host");
  veluna::log::write(Level::Debug, "webview", "from the page");
  veluna::log::trace("filtered");
  installSink(nullptr);
  const std::string f = file();
  EXPECT_THAT(f, HasSubstr("[app][INFO] from the host\n"));
  EXPECT_THAT(f, HasSubstr("[webview][DEBUG] from the page\n"));
  EXPECT_THAT(f, ::testing::Not(HasSubstr("filtered")));
}

// enabled() answers as the installed service's filter does, for every filter and level,
// and says yes again once the service is gone (records then go to standard error).
TEST_F(LogDir, EnabledFollowsTheInstalledFilter) {
  const LevelFilter filters[] = {LevelFilter::Off,  LevelFilter::Error, LevelFilter::Warn,
                                 LevelFilter::Info, LevelFilter::Debug, LevelFilter::Trace};
  const Level levels[] = {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error};
  for (LevelFilter filter : filters) {
    auto svc = make(filter);
    ASSERT_TRUE(svc);
    LogService::install(svc);
    for (Level level : levels)
      EXPECT_EQ(veluna::log::enabled(level), passes(filter, level))
          << filterName(filter) << " " << levelName(level);
    installSink(nullptr);
  }
  for (Level level : levels) EXPECT_TRUE(veluna::log::enabled(level)) << levelName(level);
}

TEST_F(LogDir, RecordsLoggedWhileDeliveringToThePageDoNotLoopBack) {
  auto svc = make(LevelFilter::Info);
  ASSERT_TRUE(svc);
  std::atomic<int> calls{0};
  LogService* raw = svc.get();
  svc->setPageSink([&](const std::string&, int) {
    ++calls;
    raw->log(Level::Info, "bridge", "sent to the page");
  });
  svc->log(Level::Info, "app", "one");
  svc->flushPage();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_THAT(file(), HasSubstr("[bridge][INFO] sent to the page"));
}
