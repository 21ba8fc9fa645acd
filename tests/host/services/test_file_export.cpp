// The export command: the dialog's answer decides where the page's text goes; a cancel
// writes nothing, a forbidden or unwritable path is an error naming it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "bridge/Responder.h"
#include "services/FileExport.h"

namespace veluna::services {
namespace {

namespace fs = std::filesystem;
using bridge::Json;

// Exercises the CSV export handler with a scripted save dialog and path check, so no real dialog
// opens. The fixture's `call` sends JSON arguments through a responder and returns the success
// flag with the value. Its dialog function logs each request in `asked_` and returns what
// `answer_` holds at that moment, so a test sets `answer_` before calling. The last test builds
// its own exporter, whose first dialog blocks on a future, to overlap two exports on two threads.
class FileExportTest : public ::testing::Test {
 protected:
  FileExportTest() {
    // The process id keeps parallel runs apart; clearing the folder first drops what a crashed run
    // with the same id left.
    dir_ = fs::temp_directory_path() / ("file-export-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~FileExportTest() override { fs::remove_all(dir_); }

  // Expects the answer before the handler returns, since the responder writes into a local. No
  // answer is recorded as a failure and comes back as false with null.
  std::pair<bool, Json> call(const Json& args) {
    std::optional<std::pair<bool, Json>> answer;
    exporter_.csvHandler()(args, bridge::CallContext{"main", nullptr},
                           bridge::makeResponder([&](bool ok, Json v) { answer.emplace(ok, std::move(v)); }));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::pair{false, Json()});
  }
  static std::string read(const fs::path& p) {
    // Binary mode keeps "\r\n" as two bytes, so the comparison with the exported text is exact.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  // Empty means the dialog was cancelled.
  std::optional<fs::path> answer_;  // what the user picks in the dialog
  std::vector<platform::SaveRequest> asked_;
  // Declared last because its functions use the members above through `this`; it is destroyed
  // before them. The path check refuses by file name alone, in whatever folder.
  FileExport exporter_{[this](const platform::SaveRequest& r) {
                         asked_.push_back(r);
                         return answer_;
                       },
                       [this](const fs::path& p) { return p.filename() != ".persisted-scope"; }};
};

TEST_F(FileExportTest, WritesThePageTextWhereTheUserChose) {
  // Quoted commas, doubled quotes, CRLF and a two-byte UTF-8 letter would each show a re-encoding
  // or a changed line end.
  const std::string text = "name,ip\r\n\"a, \"\"b\"\"\",169.254.0.1\r\n\xc3\xa9\r\n";
  answer_ = dir_ / "site inventory.csv";
  // The temporary stream closes at the end of this statement, before the export starts. The old
  // text has 57 bytes and the new one 37, so a write without truncation would leave a 20-byte
  // tail.
  std::ofstream(*answer_) << "an older and much longer file that is replaced as a whole";
  auto [ok, value] = call({{"defaultName", "ve-luna-inventory.csv"}, {"text", text}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, answer_->string());
  EXPECT_EQ(read(*answer_), text);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].suggestedName, "ve-luna-inventory.csv");
  EXPECT_EQ(asked_[0].extension, "csv");
  EXPECT_EQ(asked_[0].title, "Export inventory");
  // The history report names its own dialog.
  answer_ = dir_ / "history.csv";
  ASSERT_TRUE(call({{"defaultName", "h.csv"}, {"text", "run\r\n"}, {"kind", "history"}}).first);
  EXPECT_EQ(asked_.back().title, "Export update history");
  // Removed so that the count at the end of the test sees one file.
  fs::remove(dir_ / "history.csv");

  // Cancelled: null, and nothing is written anywhere.
  answer_.reset();
  std::tie(ok, value) = call({{"defaultName", "x.csv"}, {"text", "other"}});
  // A cancel is a success with null, which sets it apart from an error.
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
  EXPECT_EQ(read(dir_ / "site inventory.csv"), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FileExportTest, RefusesBadArgumentsAndReportsPathsItCannotWrite) {
  struct Case {
    Json args;
    std::optional<fs::path> chosen;
    std::string error;  // the start of it
    bool asked;
  };
  const std::string defaultNameError = "invalid args `defaultName` for command `save_csv`: expected a file name without a folder";
  // The rows expecting no dialog fail on their arguments; the last three pass that check and fail
  // on the chosen path. The name with a NUL needs its explicit length of 6, or the string would
  // end after "a".
  const Case cases[] = {
      {{{"defaultName", "a.csv"}}, dir_ / "a.csv", "invalid args `text` for command `save_csv`: expected a text", false},
      {{{"defaultName", "a.csv"}, {"text", 5}}, dir_ / "a.csv", "invalid args `text`", false},
      {{{"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", "../a.csv"}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", "/tmp/a.csv"}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", ""}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", "sub\\a.csv"}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", std::string("a\0.csv", 6)}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", "."}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", ".."}, {"text", "t"}}, dir_ / "a.csv", defaultNameError, false},
      {{{"defaultName", "a.csv"}, {"text", "t"}, {"kind", "Pick any title"}}, dir_ / "a.csv", "invalid args `kind`", false},
      {{{"defaultName", "a.csv"}, {"text", "t"}}, dir_ / ".persisted-scope",
       "path not allowed on the configured scope: " + (dir_ / ".persisted-scope").string(), true},
      {{{"defaultName", "a.csv"}, {"text", "t"}}, dir_ / "missing" / "a.csv",
       "failed to write " + (dir_ / "missing" / "a.csv").string() + ": No such file or directory", true},
      {{{"defaultName", "a.csv"}, {"text", "t"}}, dir_, "failed to write " + dir_.string() + ": ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump() + " -> " + (c.chosen ? c.chosen->string() : "cancel"));
    asked_.clear();
    // Set even where no dialog may open: if one did, most of those rows would get a writable path
    // and the export would wrongly succeed.
    answer_ = c.chosen;
    auto [ok, value] = call(c.args);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(value.is_string());
    // `rfind` from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(value.get<std::string>().rfind(c.error, 0), 0u) << value;
    EXPECT_EQ(asked_.empty(), !c.asked);
  }
  EXPECT_FALSE(fs::exists(dir_ / ".persisted-scope"));
}

// A second export while the dialog is open is refused without a second dialog; once the
// first has its answer, or its dialog failed, the next one is asked again.
TEST(FileExportDialog, OneAtATimeAndFreeAgainAfterAnAnswerOrAFailure) {
  std::promise<void> shown;
  std::promise<std::optional<fs::path>> answer;
  std::shared_future<std::optional<fs::path>> answered = answer.get_future().share();
  int asked = 0;
  bool fail = false;
  FileExport exporter(
      [&](const platform::SaveRequest&) -> std::optional<fs::path> {
        // Only the first dialog blocks; later ones throw or cancel at once, depending on `fail`.
        if (++asked == 1) {
          shown.set_value();
          return answered.get();
        }
        if (fail) throw std::runtime_error("the dialog could not be shown");
        return std::nullopt;
      },
      [](const fs::path&) { return true; });
  auto call = [&] {
    std::pair<bool, Json> out;
    exporter.csvHandler()({{"defaultName", "a.csv"}, {"text", "t"}}, bridge::CallContext{"main", nullptr},
                          bridge::makeResponder([&](bool ok, Json v) { out = {ok, std::move(v)}; }));
    return out;
  };

  // Needs its own thread, because the call does not return until the dialog has its answer.
  std::thread first([&] { EXPECT_EQ(call(), std::pair(true, Json())); });
  // Without this wait the second call could arrive before the first dialog is open.
  shown.get_future().wait();
  EXPECT_EQ(call(), std::pair(false, Json("a save dialog is already open")));
  EXPECT_EQ(asked, 1);
  answer.set_value(std::nullopt);
  first.join();

  fail = true;
  // The exception leaves through the handler, and the exporter must still count the dialog as
  // closed for the next call.
  EXPECT_THROW(call(), std::runtime_error);  // the bridge answers it with the error's text
  fail = false;
  EXPECT_EQ(call(), std::pair(true, Json()));
  // The blocked, the throwing and the cancelled dialog make three; the refused call opened none.
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace veluna::services
