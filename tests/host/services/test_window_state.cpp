// The window-state service: records survive a restart; a missing or broken file gives
// the configured size and the system's placement.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/Responder.h"
#include "services/WindowState.h"

namespace veluna::services {
namespace {

namespace fs = std::filesystem;

// Checks how window states travel from a window through `capture` into the service's records,
// through `save` into a file, and back through `load` and `restore`. The window here merely holds
// a state, so tests move it by assigning `current` and read `applied` to learn whether a restore
// touched it. A fresh service on the same path plays the restarted program, since it can know only
// what the file holds. The command test also queues the main-thread work and runs it by hand.
class TestWindow : public platform::Window {
 public:
  explicit TestWindow(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void setMinSize(double, double) override {}
  platform::WindowState state() const override { return current; }
  void applyState(const platform::WindowState& s) override {
    current = s;
    ++applied;
  }
  double scaleFactor() const override { return 1; }
  std::string currentUri() const override { return ""; }

  platform::WindowState current;
  // Tells a restore that did nothing from one that applied a state equal to the current one.
  int applied = 0;

 private:
  std::string label_;
};

class WindowStateTest : public ::testing::Test {
 protected:
  WindowStateTest() {
    dir_ = fs::temp_directory_path() / ("window-state-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~WindowStateTest() override { fs::remove_all(dir_); }
  // The constructor does not create the "config" folder, so a test that skips `writeFile` also
  // proves that `save` creates it.
  fs::path file() const { return dir_ / "config" / ".window-state"; }
  void writeFile(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  fs::path dir_;
};

// Compares field by field; the optional positions are equal when both are empty or both hold the
// same number. A field missing from this list would go unnoticed in the round-trip tests.
bool sameState(const platform::WindowState& a, const platform::WindowState& b) {
  return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y && a.maximized == b.maximized &&
         a.visible == b.visible && a.decorated == b.decorated && a.fullscreen == b.fullscreen;
}

TEST_F(WindowStateTest, WhatIsCapturedAtCloseIsRestoredAfterARestart) {
  // Differs from the 800 by 600 default and has a negative y, which is valid for a position though
  // not for a size.
  platform::WindowState moved{1024, 700, 40, -20, true, true, false, true};
  {
    WindowStateService first(file());
    first.load();  // no file yet: the config folder does not even exist
    TestWindow w;
    first.restore(w);
    // With no record for its label, the window is left alone rather than given defaults.
    EXPECT_EQ(w.applied, 0);
    w.current = moved;
    first.capture(w);
    // A second label must get a record of its own and leave that of "main" as it was.
    TestWindow other("settings");
    other.current.width = 300;
    first.capture(other);
    EXPECT_TRUE(first.save());
  }
  WindowStateService second(file());
  second.load();
  TestWindow w;
  second.restore(w);
  EXPECT_EQ(w.applied, 1);
  EXPECT_TRUE(sameState(w.current, moved));
  ASSERT_TRUE(second.record("settings"));
  EXPECT_EQ(second.record("settings")->width, 300);
  EXPECT_FALSE(second.record("x").has_value());

  // The system's placement survives too: no position is written as none.
  TestWindow placed;
  // This window is also labelled "main", so the capture replaces the record with x = 40. The old
  // position must disappear, not linger beside the new size.
  placed.current = platform::WindowState{};
  second.capture(placed);
  EXPECT_TRUE(second.save());
  WindowStateService third(file());
  third.load();
  ASSERT_TRUE(third.record("main"));
  EXPECT_FALSE(third.record("main")->x.has_value());
}

TEST_F(WindowStateTest, AMissingOrBrokenFileRestoresNothing) {
  const std::string good =
      R"({"width":900,"height":650,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  // The rows go from text that is no JSON object to records with missing, mistyped or out-of-range
  // fields: 900.5 is not whole, and 1e12 exceeds a 32-bit integer. The last row needs its length
  // of 3, because its first byte is NUL and would otherwise end the string.
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      R"({"main":)",
      R"({"main":"800x600"})",
      R"({"main":{"width":900}})",
      R"({"main":{"width":0,"height":650,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main":{"width":-5,"height":650,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main":{"width":900.5,"height":650,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main":{"width":900,"height":650,"maximized":"no","visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main":{"width":900,"height":650,"x":"1","y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main":{"width":1e12,"height":650,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      std::string("\x00\xff\xfe", 3),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    writeFile(text);
    WindowStateService s(file());
    s.load();
    TestWindow w;
    s.restore(w);
    EXPECT_EQ(w.applied, 0);
    // These are the defaults of an untouched state.
    EXPECT_EQ(w.current.width, 800);
    EXPECT_EQ(w.current.height, 600);
    EXPECT_FALSE(w.current.x.has_value());
  }
  // A broken record of another window does not cost the good one.
  writeFile(R"({"other":{"width":"x"},"main":)" + good + "}");
  WindowStateService s(file());
  s.load();
  TestWindow w;
  s.restore(w);
  EXPECT_EQ(w.current.width, 900);
  EXPECT_EQ(w.current.x, 1);
}

TEST_F(WindowStateTest, AFailedSaveIsReportedAndLeavesTheOldFile) {
  writeFile("previous");
  // Uses an existing regular file as the parent folder, so creating the target fails whatever the
  // user's rights are.
  WindowStateService s(dir_ / "config" / ".window-state" / "inside-a-file");
  TestWindow w;
  s.capture(w);
  EXPECT_FALSE(s.save());
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "previous");
}

TEST_F(WindowStateTest, ASaveIntoAFolderWithoutWriteAccessIsReported) {
  // Windows counts as root here: its folders keep no POSIX mode bits to take away.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder; run as a user to check this refusal";
  writeFile("previous");
  // The folder can still be entered and listed, but no entry can be added or replaced. The file
  // keeps its own write permission, so an in-place overwrite would succeed; the expected failure
  // shows that saving needs to change the folder.
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  WindowStateService locked(file());
  TestWindow w;
  locked.capture(w);
  EXPECT_FALSE(locked.save());
  // Access is given back so that the fixture's destructor can delete the folder's content.
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  std::ifstream in(file());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "previous");
}

TEST_F(WindowStateTest, CaptureAndSaveFromTwoThreadsKeepTheFileWhole) {
  WindowStateService s(file());
  TestWindow w;
  // The threads share only the service; the window is touched by the test thread alone, so `save`
  // has to work from the records and not from the window.
  std::thread saver([&] {
    for (int i = 0; i < 50; ++i) s.save();
  });
  for (int i = 0; i < 50; ++i) {
    w.current.width = 800 + i;
    s.capture(w);
  }
  saver.join();
  // The saver's last round may have come before the last capture, so one more save after the join
  // makes the result certain: 800 + 49 = 849.
  EXPECT_TRUE(s.save());
  WindowStateService again(file());
  again.load();
  ASSERT_TRUE(again.record("main"));
  EXPECT_EQ(again.record("main")->width, 849);
}

// The page may ask the service to save now and to restore one window. Handlers reach the
// windows through the main-thread runner; here the test thread plays the main thread.
TEST_F(WindowStateTest, TheSaveAndRestoreCommandsActOnTheOpenWindows) {
  WindowStateService s(file());
  TestWindow w;
  std::vector<std::function<void()>> queued;
  auto onMain = [&](std::function<void()> fn) { queued.push_back(std::move(fn)); };
  auto windows = [&] { return std::vector<platform::Window*>{&w}; };
  // Runs the queued jobs before looking at the answer, since a handler may reply from inside one
  // of them. The queue is emptied so that the next call starts fresh.
  auto call = [&](const bridge::CommandHandler& handler, const bridge::Json& args) {
    std::optional<std::pair<bool, bridge::Json>> answer;
    handler(args, bridge::CallContext{"main", nullptr},
            bridge::makeResponder([&](bool ok, bridge::Json v) { answer.emplace(ok, std::move(v)); }));
    for (std::size_t i = 0; i < queued.size(); ++i) queued[i]();
    queued.clear();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::pair{false, bridge::Json()});
  };
  const auto save = s.saveCommand(onMain, windows);
  const auto restore = s.restoreCommand(onMain, windows);

  w.current = platform::WindowState{1100, 720, 30, 40, false, true, true, false};
  // No `capture` comes first: the command itself must take the state of the open windows before it
  // writes.
  EXPECT_TRUE(call(save, bridge::Json::object()).first);
  WindowStateService reread(file());
  reread.load();
  ASSERT_TRUE(reread.record("main"));
  EXPECT_TRUE(sameState(*reread.record("main"), w.current));

  // Restore, all aspects or only those named in flags.
  w.current = platform::WindowState{};
  EXPECT_TRUE(call(restore, {{"label", "main"}}).first);
  EXPECT_EQ(w.current.width, 1100);
  EXPECT_EQ(w.current.x, 30);
  w.current = platform::WindowState{};
  // Only the position comes back: x returns to 30 while the width stays at the default 800, not
  // the recorded 1100.
  EXPECT_TRUE(call(restore, {{"label", "main"}, {"flags", kStatePosition}}).first);
  EXPECT_EQ(w.current.width, 800);
  EXPECT_EQ(w.current.x, 30);

  // Points at the handler to call, so that one table covers both commands.
  struct Bad {
    const bridge::CommandHandler* handler;
    bridge::Json args;
    std::string error;
  };
  // "settings" has no open window here. The -1 row shows that a negative number is refused with
  // the same text as a value that is no number.
  const Bad bad[] = {
      {&restore, {{"label", "settings"}}, "window not found: settings"},
      {&restore, bridge::Json::object(), "invalid args `label` for command `restore_state`: expected a text"},
      {&restore, {{"label", "main"}, {"flags", "all"}}, "invalid args `flags` for command `restore_state`: expected a number"},
      {&save, {{"flags", -1}}, "invalid args `flags` for command `save_window_state`: expected a number"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args.dump());
    auto [ok, value] = call(*b.handler, b.args);
    EXPECT_FALSE(ok);
    // The whole message must match here, not just its start.
    EXPECT_EQ(value, b.error);
  }
}

}  // namespace
}  // namespace veluna::services
