// The history file: what is stored per line, what survives a new process, a torn end and
// the size limit; and the page's commands that read it back.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "bridge/Responder.h"
#include "history/HistoryCommands.h"
#include "history/UpdateHistory.h"
#include "log/Log.h"

namespace veluna::history {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-12-30T10:00:00.000Z
const system_clock::time_point kT0{milliseconds{1798624800000LL}};

// Collects warnings for as long as it lives. The sink holds `this`, so the destructor must
// uninstall it before the members go away.
struct LogCapture {
  std::mutex m;
  std::vector<std::string> warnings;
  LogCapture() {
    log::installSink([this](log::Level l, std::string_view, std::string_view msg) {
      std::lock_guard g(m);
      if (l == log::Level::Warn) warnings.emplace_back(msg);
    });
  }
  ~LogCapture() { log::installSink(nullptr); }
};

// A complete event for a device named after `host`: "amp-1" in "run-1" gives transfer
// "run-1/amp-1", host "amp-1.local." and serial "S-amp-1".
Json event(std::string kind, std::string host, std::string run, Json extra = Json::object()) {
  Json e{{"event", kind}, {"run", run}, {"transfer", run + "/" + host}, {"name", "Amp " + host}, {"host", host + ".local."},
         {"ip", "169.254.1.1"}, {"serial", "S-" + host}, {"model", "M"}, {"model_id", 1001},
         {"versionBefore", "1.6.3"}, {"file", "/fw/T-1.7.0.bin"}, {"versionSent", "1.7.0"}};
  // Members of `extra` replace the defaults as well as add to them, which is how tests blank a
  // host or serial.
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// Gives each test its own directory and a clock that moves only when the history asks for the
// time, so stored times are predictable.
class UpdateHistoryTest : public ::testing::Test {
 protected:
  UpdateHistoryTest() {
    // The counter separates tests within one process, the clock separates runs of the binary.
    dir_ = fs::temp_directory_path() / ("update-history-" + std::to_string(counter_++) + "-" +
                                        std::to_string(system_clock::now().time_since_epoch().count()));
    fs::remove_all(dir_);
  }
  ~UpdateHistoryTest() override { fs::remove_all(dir_); }

  // Each call opens the same file anew, as a new process would. The clock starts at kT0, advances
  // one second per reading and is shared by all histories of a test, so times go on rising after a
  // reopen.
  std::shared_ptr<UpdateHistory> open(std::uintmax_t rotate = UpdateHistory::kRotateBytes) {
    return std::make_shared<UpdateHistory>(
        file(), UpdateHistory::Options{rotate, [this] { return kT0 + milliseconds{tick_++ * 1000}; }});
  }
  fs::path file() const { return dir_ / "update-history.jsonl"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<Json> all(UpdateHistory& h) {
    return h.read([](const Json&) { return true; });
  }
  // Runs a command and returns its answer. The responder writes to a local, so the handler must
  // answer before it returns; without an answer the test fails and the caller gets a refusal.
  static std::pair<bool, Json> call(const bridge::CommandHandler& handler, const Json& args) {
    std::optional<std::pair<bool, Json>> answer;
    handler(args, bridge::CallContext{"main", nullptr},
            bridge::makeResponder([&](bool ok, Json v) { answer.emplace(ok, std::move(v)); }));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::pair{false, Json()});
  }

  static inline std::atomic<int> counter_{0};
  fs::path dir_;
  long long tick_ = 0;
};

TEST_F(UpdateHistoryTest, EachEventIsOneLineInAFixedOrderWithTheHostsTime) {
  auto h = open();
  // The page's members come in any order, with one the history does not keep.
  Json sent = event("ended", "amp-1", "run-1", {{"outcome", "failed"}, {"detail", "request failed: 500"}, {"extra", 1}});
  Json reordered = Json::object();
  for (auto it = sent.items().begin(); it != sent.items().end(); ++it) reordered[it.key()] = it.value();
  auto stored = h->append(reordered);
  ASSERT_TRUE(stored) << stored.error();
  // The raw text is compared so that member order counts. `extra` is gone and the number 1001 is
  // stored as the text "1001".
  EXPECT_EQ(read(file()),
            R"({"time":"2026-12-30T10:00:00.000Z","event":"ended","run":"run-1","transfer":"run-1/amp-1",)"
            R"("name":"Amp amp-1","host":"amp-1.local.","ip":"169.254.1.1","serial":"S-amp-1","model":"M",)"
            R"("model_id":"1001","versionBefore":"1.6.3","file":"/fw/T-1.7.0.bin","versionSent":"1.7.0",)"
            R"("outcome":"failed","detail":"request failed: 500"})"
            "\n");
  // append() hands back the event as filed, not as sent.
  EXPECT_EQ(*stored, Json::parse(read(file())));
  // A long error text is cut, not refused, and never inside a UTF-8 sequence.
  std::string longText(kMaxText - 1, 'x');
  // The two-byte character starts at offset kMaxText - 1, so a cut at exactly kMaxText bytes would
  // keep its first byte alone. The cut has to fall one byte earlier.
  longText += "\xc3\xa9 and more";
  auto cut = h->append(event("ended", "amp-2", "run-1", {{"outcome", "failed"}, {"detail", longText}}));
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ((*cut)["detail"].get<std::string>(), std::string(kMaxText - 1, 'x'));
}

TEST_F(UpdateHistoryTest, RefusesEventsItCannotFile) {
  auto h = open();
  // Outcomes belong to their kind of event: "confirmed" is refused for an ended transfer and
  // "success" for a check. An empty host and a null serial both count as absent.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), "expected an object"},
      {event("finished", "a", "r"), "unknown history event: finished"},
      {event("ended", "a", "r"), "unknown outcome of an ended transfer: "},
      {event("ended", "a", "r", {{"outcome", "confirmed"}}), "unknown outcome of an ended transfer: confirmed"},
      {event("check", "a", "r", {{"outcome", "success"}}), "unknown outcome of a check: success"},
      {event("started", "a", "r", {{"outcome", "success"}}), "a started event has no outcome"},
      {event("started", "a", ""), "a history event needs its run"},
      {event("started", "a", "r", {{"host", ""}, {"serial", nullptr}}), "needs the device's host or serial"},
      {event("started", "a", "r", {{"name", Json::object()}}), "invalid args `name`"},
  };
  for (const auto& [sent, why] : cases) {
    auto stored = h->append(sent);
    ASSERT_FALSE(stored) << sent;
    EXPECT_NE(stored.error().find(why), std::string::npos) << stored.error();
  }
  // A refused event may leave an empty file behind, but no line.
  EXPECT_FALSE(fs::exists(file()) && !read(file()).empty());
}

TEST_F(UpdateHistoryTest, ATornLastLineIsSkippedReportedOnceAndTheNextEventStandsAlone) {
  {
    // The scope closes this history before the file is damaged and opened again.
    auto h = open();
    ASSERT_TRUE(h->append(event("started", "amp-1", "run-1")));
  }
  // The process died half-way through its next line.
  { std::ofstream(file(), std::ios::binary | std::ios::app) << R"({"time":"2026-12-30T10:00:01.000Z","event":"en)"; }
  // Installed before the reopening, so a warning given while opening would be counted too.
  LogCapture captured;
  auto h = open();
  EXPECT_EQ(all(*h).size(), 1u);
  // The second read meets the same torn line again but must not warn again.
  EXPECT_EQ(all(*h).size(), 1u);
  ASSERT_EQ(captured.warnings.size(), 1u);
  EXPECT_NE(captured.warnings[0].find("skipped line 2 of " + file().string()), std::string::npos) << captured.warnings[0];
  // The torn text has no line end. Written straight after it, this event would become part of the
  // broken line and be lost with it.
  ASSERT_TRUE(h->append(event("ended", "amp-1", "run-1", {{"outcome", "success"}})));
  auto events = all(*h);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["outcome"], "success");
  EXPECT_EQ(captured.warnings.size(), 1u);
}

TEST_F(UpdateHistoryTest, RotatesAtItsLimitKeepingOneOlderFile) {
  // The stored line is 37 bytes longer than this dump: 34 for the time member, 2 for the quotes
  // around model_id and 1 for the line end. The 40 added below covers that, so three lines fit and
  // a fourth does not.
  const std::string line = event("started", "amp-1", "run-1").dump();
  // Room for about three events per file.
  auto h = open(3 * (line.size() + 40));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h->append(event("started", "amp-" + std::to_string(i), "run-1")));
  ASSERT_TRUE(fs::exists(h->olderFile()));
  EXPECT_EQ(h->olderFile().filename(), "update-history.1.jsonl");
  EXPECT_LE(fs::file_size(file()), 3 * (line.size() + 40));
  EXPECT_LE(fs::file_size(h->olderFile()), 3 * (line.size() + 40));
  // The newest events, in order, across both files; the oldest are gone.
  auto events = all(*h);
  // One file holds at most three events, so four or more prove that the older file is read as
  // well; fewer than ten prove that something was dropped. With three to a file, events 6 to 8 are
  // in the older one and 9 is in the current one.
  ASSERT_GE(events.size(), 4u);
  ASSERT_LT(events.size(), 10u);
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i]["host"], "amp-" + std::to_string(10 - events.size() + i) + ".local.");
  // A new process goes on where the last one stopped.
  h.reset();
  auto again = open(3 * (line.size() + 40));
  // A reopened history must append to the existing file; the new event comes last, after those
  // already there.
  ASSERT_TRUE(again->append(event("started", "amp-10", "run-1")));
  EXPECT_EQ(all(*again).back()["host"], "amp-10.local.");
}

TEST_F(UpdateHistoryTest, CommandsReadByDeviceBySpanAndTheLastOfEach) {
  auto h = open();
  auto record = recordCommand(h);
  // run-1: amp-1 fails, amp-2 succeeds and is confirmed; run-2: amp-1 again, same serial,
  // now under another host name; amp-3 has no serial.
  const std::vector<Json> sent = {
      event("started", "amp-1", "run-1"),
      event("started", "amp-2", "run-1"),
      event("ended", "amp-1", "run-1", {{"outcome", "failed"}, {"detail", "refused"}}),
      event("ended", "amp-2", "run-1", {{"outcome", "success"}}),
      event("check", "amp-2", "run-1", {{"outcome", "confirmed"}, {"reported", "1.7.0"}}),
      event("started", "amp-1", "run-2", {{"host", "amp-1b.local."}}),
      event("ended", "amp-3", "run-2", {{"outcome", "skipped"}, {"detail", "in ip conflict"}, {"serial", ""}}),
  };
  // The clock gives these seven events the seconds 00 to 06, which the span checks below rely on.
  for (const auto& e : sent) ASSERT_TRUE(call(record, {{"event", e}}).first);
  EXPECT_FALSE(call(record, {{"event", "text"}}).first);

  auto device = deviceCommand(h);
  // Either key is enough for a match: the two run-1 events have the old host name and are found by
  // serial. The answer is newest first.
  auto [ok, amp1] = call(device, {{"serial", "S-amp-1"}, {"host", "amp-1b.local."}});
  ASSERT_TRUE(ok) << amp1;
  ASSERT_EQ(amp1.size(), 3u);
  EXPECT_EQ(amp1[0]["run"], "run-2");
  EXPECT_EQ(amp1[1]["outcome"], "failed");
  EXPECT_EQ(amp1[2]["event"], "started");
  EXPECT_EQ(call(device, {{"serial", "S-amp-1"}, {"limit", 1}}).second.size(), 1u);
  EXPECT_EQ(call(device, {{"host", "amp-3.local."}}).second.size(), 1u);
  // amp-3 was filed with an empty serial. An empty serial in the query must not match it, or this
  // would return one event.
  EXPECT_EQ(call(device, {{"serial", ""}, {"host", "nobody.local."}}).second, Json::array());
  // A query needs a serial or a host, and a limit of 0 is refused rather than answered with
  // nothing.
  EXPECT_FALSE(call(device, Json::object()).first);
  EXPECT_FALSE(call(device, {{"host", "amp-3.local."}, {"limit", 0}}).first);

  auto span = spanCommand(h);
  // Characters 17 and 18 of the time are its seconds, so every event shows up as its position in
  // `sent`.
  auto times = [&](const Json& args) {
    std::vector<std::string> out;
    const Json answer = call(span, args).second;
    for (const auto& e : answer["events"]) out.push_back(e["time"].get<std::string>().substr(17, 2));
    return out;
  };
  const long long t0 = 1798624800000LL;
  EXPECT_EQ(times(Json::object()), (std::vector<std::string>{"00", "01", "02", "03", "04", "05", "06"}));
  // `from` is inclusive and `to` exclusive: the event at second 05 is left out.
  EXPECT_EQ(times({{"from", t0 + 2000}, {"to", t0 + 5000}}), (std::vector<std::string>{"02", "03", "04"}));
  EXPECT_EQ(times({{"run", "run-2"}}), (std::vector<std::string>{"05", "06"}));
  // Both conditions apply together: run-1 covers seconds 00 to 04, and only 04 is late enough.
  EXPECT_EQ(times({{"run", "run-1"}, {"from", t0 + 4000}}), (std::vector<std::string>{"04"}));
  EXPECT_FALSE(call(span, {{"from", "today"}}).first);

  auto [okLatest, latest] = call(latestCommand(h), Json::object());
  ASSERT_TRUE(okLatest);
  EXPECT_EQ(latest["lastRun"], "run-2");
  std::map<std::string, std::string> last;
  // A started event has no outcome, so its text ends in a space.
  for (const auto& e : latest["devices"]) last[e["host"].get<std::string>()] = e["event"].get<std::string>() + " " + e.value("outcome", "");
  // The serial ties amp-1 and amp-1b together as one device, listed under the host name of its
  // latest event.
  EXPECT_EQ(last, (std::map<std::string, std::string>{
                      {"amp-1b.local.", "started "}, {"amp-2.local.", "check confirmed"}, {"amp-3.local.", "ended skipped"}}));
  // A freshly opened history gives the same three devices, so the answer comes from the file and
  // not from memory.
  EXPECT_EQ(call(latestCommand(open()), Json::object()).second["devices"].size(), 3u);
}

TEST(HistoryTime, IsoTextsBothWays) {
  EXPECT_EQ(isoTime(kT0 + milliseconds{7}), "2026-12-30T10:00:00.007Z");
  EXPECT_EQ(isoTime(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // The fraction may be missing or short, and .5 means 500 ms, not 5. February 29 is accepted in
  // 2024 but not in 2026. A space for the T, a missing Z, a point without digits and hour 25 are
  // refused.
  const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
      {"2026-12-30T10:00:00.000Z", 1798624800000LL},
      {"2026-12-30T10:00:00Z", 1798624800000LL},
      {"2026-12-30T10:00:00.5Z", 1798624800500LL},
      {"2024-02-29T00:00:00.000Z", 1709164800000LL},
      {"2026-02-29T00:00:00.000Z", std::nullopt},
      {"2026-12-30 10:00:00Z", std::nullopt},
      {"2026-12-30T10:00:00.000", std::nullopt},
      {"2026-12-30T10:00:00.Z", std::nullopt},
      {"2026-12-30T25:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseIsoTime(text), want) << text;
}

}  // namespace
}  // namespace veluna::history
