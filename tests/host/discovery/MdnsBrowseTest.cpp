/*
 * Runs MdnsBrowse against fake resolvers whose event streams the tests fill by hand, and checks
 * what reaches the event sink, the log and the reply. Factory keeps a share in each resolver it
 * makes, so a test can push events into the stream a run is reading. Call puts the handler on a
 * thread of its own, which leaves the test free to emit meanwhile; the recorders therefore lock
 * their lists. A typical test starts a Call, waits until the second resolver has browsed, emits,
 * ends the search and then waits for the reply.
 */
#include "discovery/MdnsBrowse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/Responder.h"
#include "discovery/MdnsEntry.h"
#include "log/Log.h"

using namespace veluna;
using namespace veluna::discovery;
using mdns::BrowseEvent;
using ::testing::ElementsAre;

namespace {

// The two fail flags are read without the mutex, so they are set through Factory::prepare, before
// another thread can see the resolver. The counters are atomic because tests poll them while a run
// goes on.
struct FakeResolver : mdns::ResolverApi {
  std::mutex m;
  std::vector<mdns::EventStream> streams;
  std::vector<mdns::DaemonStatus> reports{mdns::DaemonStatus::Shutdown};
  bool failShutdown = false;
  bool failBrowse = false;
  std::atomic<int> shutdowns{0};
  std::atomic<int> browses{0};

  // Ends every stream opened so far, with SearchStopped pushed ahead of close() so that a reader
  // gets it as an event. The status stream is filled and closed before it is returned, so its
  // reader does not depend on another thread. A failed attempt is counted but leaves the streams
  // open.
  Result<mdns::StatusStream> shutdown() override {
    ++shutdowns;
    if (failShutdown) {
      failShutdown = false;  // a later attempt works
      return Error{"no"};
    }
    std::lock_guard l(m);
    for (auto& s : streams) {
      s->push(mdns::SearchStopped{kServiceType});
      s->close();
    }
    auto st = std::make_shared<mdns::BlockingQueue<mdns::DaemonStatus>>();
    for (auto r : reports) st->push(r);
    st->close();
    return st;
  }
  Result<mdns::EventStream> browse(const std::string& type) override {
    EXPECT_EQ(type, "_tesconnect._tcp.local.");
    if (failBrowse) {
      ++browses;
      return Error{"no"};
    }
    auto s = std::make_shared<mdns::BlockingQueue<BrowseEvent>>();
    // Every run thus has one report before the test emits anything; it is logged and sends nothing
    // to the window.
    s->push(mdns::SearchStarted{type});
    std::lock_guard l(m);
    streams.push_back(s);
    // Counted once the stream is there: a test that waits for the browse then emits
    // into this stream, and must not find it missing.
    ++browses;
    return s;
  }
  void emit(BrowseEvent e) {
    std::lock_guard l(m);
    // A failed ASSERT returns from emit only; the calling test carries on.
    ASSERT_FALSE(streams.empty());
    streams.back()->push(std::move(e));
  }
  void emitAll(std::vector<BrowseEvent> all) {  // in one hand-over, as the resolver does
    std::lock_guard l(m);
    ASSERT_FALSE(streams.empty());
    streams.back()->pushAll(all);
  }
};

struct Factory {
  std::mutex m;
  std::vector<std::shared_ptr<FakeResolver>> made;
  std::vector<bool> failures;  // per creation: true fails it
  std::function<void(FakeResolver&)> prepare;

  // The returned function holds this, so the Factory must outlive the MdnsBrowse that uses it; the
  // tests declare it first.
  ResolverFactory fn() {
    return [this]() -> Result<std::shared_ptr<mdns::ResolverApi>> {
      std::lock_guard l(m);
      // Numbers the attempts, failed ones included. With failures {false, true}, attempt 0 makes a
      // resolver, attempt 1 sees 1 + 0 and fails, and a third would see 1 + 1, past the list, and
      // succeed.
      size_t i = made.size() + failed;
      if (i < failures.size() && failures[i]) {
        ++failed;
        return Error{"socket"};
      }
      auto r = std::make_shared<FakeResolver>();
      if (prepare) prepare(*r);
      made.push_back(r);
      return std::shared_ptr<mdns::ResolverApi>(r);
    };
  }
  // Gives null for a resolver not made yet, so conditions test count() before they dereference the
  // result.
  std::shared_ptr<FakeResolver> at(size_t i) {
    std::lock_guard l(m);
    return i < made.size() ? made[i] : nullptr;
  }
  size_t count() {
    std::lock_guard l(m);
    return made.size();
  }
  size_t failed = 0;
};

// A throwing send records nothing. fail has no lock: it is set before a Call starts and changed
// only after that call's thread has been joined.
struct Sink : bridge::EventSink {
  std::mutex m;
  std::vector<std::tuple<std::string, std::string, std::string>> sent;  // window, event, payload
  bool fail = false;
  void emitAll(const std::string& e, bridge::Json p) override { emitTo("*", e, std::move(p)); }
  void emitTo(const std::string& w, const std::string& e, bridge::Json p) override {
    if (fail) throw std::runtime_error("window is gone");
    std::lock_guard l(m);
    sent.emplace_back(w, e, p.dump());
  }
  size_t size() {
    std::lock_guard l(m);
    return sent.size();
  }
  // One send, a flush, two more sends and a flush give {1, 3}; a flush with nothing new repeats
  // the last number.
  std::vector<size_t> flushedAt;  // how many had been sent at each flush()
  void flush() override {
    std::lock_guard l(m);
    flushedAt.push_back(sent.size());
  }
  std::vector<size_t> flushes() {
    std::lock_guard l(m);
    return flushedAt;
  }
};

// The installed callback holds this, so the destructor has to take it out again. Tests declare the
// capture first, which destroys it last, after the calls have joined their threads.
struct LogCapture {
  std::mutex m;
  std::vector<std::pair<log::Level, std::string>> records;
  LogCapture() {
    log::installSink([this](log::Level l, std::string_view, std::string_view msg) {
      std::lock_guard g(m);
      records.emplace_back(l, std::string(msg));
    });
  }
  ~LogCapture() { log::installSink(nullptr); }
  std::vector<std::string> at(log::Level level) {
    std::lock_guard g(m);
    std::vector<std::string> out;
    for (auto& [l, msg] : records)
      if (l == level) out.push_back(msg);
    return out;
  }
};

struct Call {
  std::promise<std::pair<bool, bridge::Json>> answer;
  // Must stay below answer: members are initialised in order of declaration, and this one is taken
  // from the promise.
  std::future<std::pair<bool, bridge::Json>> result = answer.get_future();
  std::thread thread;
  Call(MdnsBrowse& browse, Sink& sink, std::string window = "main") {
    auto reply = bridge::makeResponder([this](bool ok, bridge::Json v) { answer.set_value({ok, std::move(v)}); });
    auto handler = browse.handler();
    thread = std::thread([handler, reply, &sink, window] {
      // The window in the arguments is a decoy: events must go to the one in the CallContext.
      handler(bridge::Json::object({{"window", "ignored"}}), bridge::CallContext{window, &sink}, reply);
    });
  }
  // Once per Call: get() leaves the future without a state.
  std::pair<bool, bridge::Json> wait() {
    auto v = result.get();
    thread.join();
    return v;
  }
  // Destroying a thread that is still joinable would terminate the process.
  ~Call() {
    if (thread.joinable()) thread.join();
  }
};

// A call that never gets where the test expects would block the test for ever: give up
// loudly instead.
template <typename F>
void waitFor(F cond) {
  // Sleeps may run longer than 1 ms, so 10 s is the shortest wait. Aborting skips the destructors,
  // where joining a stuck call would hang.
  for (int i = 0; i < 10000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!cond()) {
    std::fprintf(stderr, "condition not reached in 10 s\n");
    std::abort();
  }
}

mdns::ResolvedService service() {
  mdns::ResolvedService s;
  s.fullName = "Stage Left Amp._tesconnect._tcp.local.";
  s.host = "amp-dual.local.";
  s.port = 80;
  // Bytes 12 to 15 become 00 01 00 01, the last two groups, which gives fe80::1:1. The 2 paired
  // with the address below shows up as "%2"; the 0 of the IPv4 address adds nothing.
  std::array<uint8_t, 16> ll{0xfe, 0x80};
  ll[13] = 1;
  ll[15] = 1;
  s.addresses = {{mdns::IpAddress::v4(169, 254, 1, 1), 0}, {mdns::IpAddress::v6(ll), 2}};
  s.properties = {{"serial", "SL-1"}, {"empty", ""}, {"flag", std::nullopt}, {"raw", "\xff\xfe"}, {"serial", "SL-2"}};
  return s;
}

}  // namespace

TEST(MdnsEntry, MembersInOrderAndTxtValuesAsText) {
  // Comparing the dumped text checks member order too. The repeated "serial" keeps its first place
  // but takes the later value, and both the key without a value and the value that is not UTF-8
  // become "".
  EXPECT_EQ(mdnsEntry(service()).dump(),
            R"({"name":"Stage Left Amp._tesconnect._tcp.local.","host":"amp-dual.local.","port":80,)"
            R"("addresses":["169.254.1.1","fe80::1:1%2"],)"
            R"("properties":{"serial":"SL-2","empty":"","flag":"","raw":""}})");
}

TEST(MdnsEntry, TextFromTheNetworkAlwaysSerialises) {
  auto s = service();
  // C3 opens a two-byte sequence that "(" cannot continue, so only C3 turns into U+FFFD and "("
  // stays. Names and keys are repaired in this way, whereas a bad TXT value is dropped whole: C0
  // AF is an overlong "/", and ED A0 80 a surrogate. E2 82 AC is valid and passes through.
  s.fullName = "Amp \xc3\x28._tesconnect._tcp.local.";
  s.properties = {{"k\xff", "\xe2\x82\xac"}, {"overlong", "\xc0\xaf"}, {"surrogate", "\xed\xa0\x80"}};
  auto j = mdnsEntry(s);
  EXPECT_NO_THROW(j.dump());
  EXPECT_EQ(j["name"], "Amp \xef\xbf\xbd(._tesconnect._tcp.local.");
  EXPECT_EQ(j["properties"]["k\xef\xbf\xbd"], "\xe2\x82\xac");
  EXPECT_EQ(j["properties"]["overlong"], "");
  EXPECT_EQ(j["properties"]["surrogate"], "");
}

TEST(MdnsBrowse, FirstCallCreatesShutsDownAndBrowsesOnASecondResolver) {
  LogCapture logs;
  Factory factory;
  factory.prepare = [](FakeResolver& r) {
    // Running comes first so that the wait for Shutdown has to read past another status; it causes
    // the single warning expected below.
    r.reports = {mdns::DaemonStatus::Running, mdns::DaemonStatus::Shutdown};
  };
  MdnsBrowse browse(factory.fn());
  Sink sink;
  Call call(browse, sink);
  waitFor([&] { return factory.count() == 2 && factory.at(1)->browses == 1; });
  auto first = factory.at(0);
  auto second = factory.at(1);
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_EQ(first->browses, 0);
  second->emit(mdns::ServiceFound{kServiceType, service().fullName});
  second->emit(mdns::ServiceResolved{service()});
  auto moved = service();
  moved.port = 8081;
  // The same name resolved again with another port must be sent as a second add, not dropped as a
  // duplicate.
  second->emit(mdns::ServiceResolved{moved});
  second->emit(mdns::ServiceRemoved{kServiceType, service().fullName});
  second->emit(mdns::SearchStopped{kServiceType});
  second->emit(mdns::ServiceRemoved{kServiceType, "after the stop"});
  auto [ok, value] = call.wait();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());

  // wait() has joined the handler's thread, which is what lets sent be read without its mutex.
  ASSERT_EQ(sink.sent.size(), 3u);
  EXPECT_EQ(std::get<0>(sink.sent[0]), "main");
  EXPECT_EQ(std::get<1>(sink.sent[0]), "MDNS_SCAN_ADD");
  EXPECT_EQ(std::get<2>(sink.sent[0]), mdnsEntry(service()).dump());
  EXPECT_EQ(std::get<1>(sink.sent[1]), "MDNS_SCAN_ADD");
  EXPECT_EQ(std::get<2>(sink.sent[1]), mdnsEntry(moved).dump());
  EXPECT_EQ(std::get<1>(sink.sent[2]), "MDNS_SCAN_REMOVE");
  EXPECT_EQ(std::get<2>(sink.sent[2]), "\"Stage Left Amp._tesconnect._tcp.local.\"");

  EXPECT_THAT(logs.at(log::Level::Warn), ElementsAre("MDNS unhandled event: Running"));
  EXPECT_THAT(logs.at(log::Level::Debug),
              ElementsAre("Starting/Restarting MDNS scan",
                          "MDNS unhandled event: SearchStarted(_tesconnect._tcp.local.)",
                          "MDNS unhandled event: ServiceFound(_tesconnect._tcp.local., "
                          "Stage Left Amp._tesconnect._tcp.local.)",
                          "MDNS_SCAN_ADD: Stage Left Amp._tesconnect._tcp.local.",
                          "MDNS_SCAN_ADD: Stage Left Amp._tesconnect._tcp.local.",
                          "MDNS_SCAN_REMOVE: Stage Left Amp._tesconnect._tcp.local.", "MDNS service stopped"));
}

TEST(MdnsBrowse, ReportsHandedOverTogetherAreSentThenPassedOn) {
  // A sink may write only at flush(): every report must be sent before one, and none may
  // wait unflushed while the resolver has nothing more. A hand-over may be passed on in
  // more than one flush (the oldest report waits only a few milliseconds, and a loaded
  // machine may take longer than that for a batch).
  Factory factory;
  MdnsBrowse browse(factory.fn());
  Sink sink;
  Call call(browse, sink);
  waitFor([&] { return factory.count() == 2 && factory.at(1)->browses == 1; });
  auto resolver = factory.at(1);
  std::vector<BrowseEvent> burst;
  // Ten events but five sends, since ServiceFound is only logged.
  for (int i = 0; i < 5; ++i) {
    auto s = service();
    s.fullName = "Amp " + std::to_string(i) + "._tesconnect._tcp.local.";
    burst.push_back(mdns::ServiceFound{kServiceType, s.fullName});
    burst.push_back(mdns::ServiceResolved{s});
  }
  // Flushes with nothing sent (after the search-started report) do not matter here.
  auto flushesAfterSends = [&] {
    std::vector<size_t> out;
    for (size_t n : sink.flushes())
      if (n) out.push_back(n);
    return out;
  };
  auto lastFlush = [&] {
    const auto f = flushesAfterSends();
    return f.empty() ? size_t{0} : f.back();
  };
  // A report that only logs counts too, so two flushes may pass on the same number sent.
  auto rising = [](const std::vector<size_t>& f) { return std::is_sorted(f.begin(), f.end()); };
  resolver->emitAll(std::move(burst));
  waitFor([&] { return lastFlush() == 5; });
  EXPECT_EQ(lastFlush(), 5u);
  // The burst ends with a resolved service, so once the fifth send is flushed none of its reports
  // is left to add a flush, and this count can serve as the base for the next check.
  const size_t afterBurst = flushesAfterSends().size();
  resolver->emit(mdns::ServiceRemoved{kServiceType, "Amp 3._tesconnect._tcp.local."});
  waitFor([&] { return lastFlush() == 6; });
  EXPECT_EQ(lastFlush(), 6u);
  EXPECT_EQ(flushesAfterSends().size(), afterBurst + 1) << "one report, one flush";
  resolver->emitAll({mdns::ServiceRemoved{kServiceType, "Amp 4._tesconnect._tcp.local."},
                     mdns::SearchStopped{kServiceType}, mdns::ServiceRemoved{kServiceType, "after the stop"}});
  EXPECT_TRUE(call.wait().first);
  // Five adds and two removals: the report ahead of the stop was flushed before the run ended, and
  // the one behind it was never sent.
  EXPECT_EQ(lastFlush(), 7u);
  EXPECT_TRUE(rising(flushesAfterSends())) << ::testing::PrintToString(flushesAfterSends());
  EXPECT_EQ(std::get<2>(sink.sent.back()), "\"Amp 4._tesconnect._tcp.local.\"");
}

TEST(MdnsBrowse, ASecondCallEndsTheFirstRunBeforeBrowsingAgain) {
  Factory factory;
  MdnsBrowse browse(factory.fn());
  Sink first, second;
  Call one(browse, first);
  waitFor([&] { return factory.count() == 2 && factory.at(1)->browses == 1; });
  factory.at(1)->emit(mdns::ServiceResolved{service()});
  waitFor([&] { return first.size() == 1; });

  Call two(browse, second);
  auto [ok, value] = one.wait();  // ended by the second call's shutdown
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
  // The third resolver belongs to the second run: the first was only shut down, and the next one
  // served the first run until this call shut it down.
  waitFor([&] { return factory.count() == 3 && factory.at(2)->browses == 1; });
  EXPECT_EQ(factory.at(1)->shutdowns, 1);
  factory.at(2)->emit(mdns::ServiceResolved{service()});
  waitFor([&] { return second.size() == 1; });
  EXPECT_EQ(first.size(), 1u);  // nothing more reached the first run
  // Nothing else would end the second run; without this, two.wait() would block.
  factory.at(2)->shutdown();
  EXPECT_TRUE(two.wait().first);
}

TEST(MdnsBrowse, FailuresEndTheRunWithTheirMessage) {
  struct Case {
    const char* what;
    std::vector<bool> createFailures;
    std::function<void(FakeResolver&, int index)> prepare;
    bool sinkFails;
    std::string message;       // of the first call
    std::string laterMessage;  // of a second call; "" when it runs normally
  };
  // A failed creation breaks the slot for good, and the later message tells whether it was the
  // first resolver or a replacement. The other failures leave the slot usable. The index picks the
  // resolver that fails: 0 is the one shut down at once, 1 the one that browses.
  std::vector<Case> cases = {
      {"creation on first use", {true}, nullptr, false, "Failed to create daemon",
       "MDNS resolver slot is broken: its first resolver could not be created"},
      {"creation of the replacement", {false, true}, nullptr, false, "Failed to create daemon",
       "MDNS resolver slot is broken: an earlier resolver could not be created"},
      {"shutdown", {}, [](FakeResolver& r, int i) { r.failShutdown = i == 0; }, false,
       "Failed to shutdown mdns_daemon", ""},
      {"browse", {}, [](FakeResolver& r, int i) { r.failBrowse = i == 1; }, false, "Failed to browse", ""},
      {"sending an event", {}, nullptr, true, "cannot send MDNS_SCAN_ADD: window is gone", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    Factory factory;
    factory.failures = c.createFailures;
    int index = 0;
    // index rises with each resolver made, so every case can single out one by order of creation.
    if (c.prepare) factory.prepare = [&](FakeResolver& r) { c.prepare(r, index++); };
    MdnsBrowse browse(factory.fn());
    Sink sink;
    sink.fail = c.sinkFails;
    Call call(browse, sink);
    // Only this case gets as far as browsing, and it needs an event to send before it can fail.
    if (c.sinkFails) {
      waitFor([&] { return factory.count() == 2 && factory.at(1)->browses == 1; });
      factory.at(1)->emit(mdns::ServiceResolved{service()});
    }
    auto [ok, value] = call.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, c.message);
    EXPECT_THAT(logs.at(log::Level::Error), ElementsAre(c.message));

    size_t made = factory.count();
    // Counts attempts, not just resolvers, so that a failed further attempt would show up in the
    // comparison below.
    size_t before = made + factory.failed;
    sink.fail = false;
    Call later(browse, sink);
    if (c.laterMessage.empty()) {
      // The slot still works: the later call replaces whatever is in it and browses.
      waitFor([&] { return factory.count() > made && factory.at(factory.count() - 1)->browses == 1; });
      // The position differs by case: after a failed shutdown only one resolver exists and the
      // later call adds the second, while after a failed browse it adds the third.
      auto last = factory.at(factory.count() - 1);
      if (std::string(c.what) == "browse") {
        EXPECT_EQ(factory.at(1)->shutdowns, 1);  // it stayed in the slot
      }
      last->shutdown();
      EXPECT_TRUE(later.wait().first);
    } else {
      auto [ok2, value2] = later.wait();
      EXPECT_FALSE(ok2);
      EXPECT_EQ(value2, c.laterMessage);
      EXPECT_EQ(factory.count() + factory.failed, before);  // no further creation attempt
    }
  }
}
