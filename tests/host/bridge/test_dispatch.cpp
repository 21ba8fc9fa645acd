// Command dispatch: names, exactly-once answers, worker threads, page resets.
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "Harness.h"
#include "bridge/BuiltinCommands.h"

namespace veluna::testing {
namespace {

using bridge::CallContext;
using bridge::Responder;

class DispatchTest : public BridgeTest {
 protected:
  DispatchTest() {
    bridge_.registerCommand("mdns_browse", [](const Json&, const CallContext&, Responder r) { r.resolve("browse"); });
    bridge_.registerPlugin("log", "log", [](const Json&, const CallContext&, Responder r) { r.resolve("log"); });
  }
};

TEST_F(DispatchTest, NamesGoToTheirHandlerOrAreNotFound) {
  struct Case {
    std::string name;
    std::optional<std::string> handledBy;  // none: "command {name} not found"
  };
  const Case cases[] = {
      {"mdns_browse", "browse"},
      {"plugin:log|log", "log"},
      {"mdns_browsE", std::nullopt},
      {"mdns_browsf", std::nullopt},
      {"MDNS_BROWSE", std::nullopt},
      {"Mdns_browse", std::nullopt},
      {"mdns_browse ", std::nullopt},
      {" mdns_browse", std::nullopt},
      {"mdns_brows", std::nullopt},
      {"mdns-browse", std::nullopt},
      {"", std::nullopt},
      {"plugin:log|Log", std::nullopt},
      {"plugin:log|log2", std::nullopt},
      {"plugin:log", std::nullopt},
      {"plugin:mdns_browse", std::nullopt},
      {"log|log", std::nullopt},
      {"plugin:upload|upload", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = call(c.name);
    if (c.handledBy) EXPECT_EQ(value(id), *c.handledBy);
    else EXPECT_EQ(error(id), "command " + c.name + " not found");
  }
}

TEST_F(DispatchTest, HandlersRunOnWorkersAndBlockingOnesDoNotStarveEachOther) {
  // Every call waits until all of them have started: only possible when each has a
  // thread of its own.
  constexpr int kCalls = 24;
  std::latch started(kCalls);
  std::atomic<int> onMain{0};
  bridge_.registerCommand("block", [&](const Json& args, const CallContext& ctx, Responder r) {
    if (std::this_thread::get_id() == mainThread()) ++onMain;
    started.arrive_and_wait();
    r.resolve(Json{{"n", args["n"]}, {"window", ctx.windowLabel}});
  });
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < kCalls; ++i) ids.push_back(call("block", {{"n", i}}));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(value(ids[i]), (Json{{"n", i}, {"window", "main"}}));
  EXPECT_EQ(onMain, 0);
}

TEST_F(DispatchTest, EveryCallIsAnsweredExactlyOnce) {
  bridge_.registerCommand("twice", [](const Json&, const CallContext&, Responder r) {
    r.resolve(1);
    r.resolve(2);
    r.reject("late");
  });
  bridge_.registerCommand("silent", [](const Json&, const CallContext&, Responder) {});
  bridge_.registerCommand("throws", [](const Json&, const CallContext&, Responder) {
    throw std::runtime_error("handler failed");
  });
  bridge_.registerCommand("later", [](const Json&, const CallContext&, Responder r) {
    std::thread([r] { r.resolve("from another thread"); }).detach();
  });
  EXPECT_EQ(value(call("twice")), 1);
  EXPECT_EQ(error(call("silent")), "command ended without an answer");
  EXPECT_EQ(error(call("throws")), "handler failed");
  EXPECT_EQ(value(call("later")), "from another thread");
}

// A handler that holds its call until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false, answered = false;
  std::optional<bool> sawAnswered;

  bridge::CommandHandler handler() {
    return [this](const Json&, const CallContext&, Responder r) {
      std::unique_lock lock(m);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      sawAnswered = r.answered();
      r.resolve("too late");
      answered = true;
      cv.notify_all();
    };
  }
  void waitEntered() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::unique_lock lock(m);
    open = true;
    cv.notify_all();
    cv.wait(lock, [&] { return answered; });
  }
};

TEST_F(DispatchTest, AReloadWhileACallIsPendingSendsItsAnswerNowhere) {
  Gate gate;
  bridge_.registerCommand("slow", gate.handler());
  auto old = call("slow");
  gate.waitEntered();
  bridge_.onPageReset("main");
  gate.release();
  pumpMainIdle();
  EXPECT_EQ(gate.sawAnswered, true);  // the handler can tell that nobody waits any more

  // The new document is served as before, and the old call's answer never shows up.
  EXPECT_EQ(value(call("mdns_browse")), "browse");
  EXPECT_TRUE(mainPage_.answers(old).empty());
}

TEST_F(DispatchTest, AnAnswerQueuedBeforeTheResetIsDroppedToo) {
  std::latch answered(1);
  bridge_.registerCommand("quick", [&](const Json&, const CallContext&, Responder r) {
    r.resolve("queued");
    answered.count_down();
  });
  auto id = call("quick");
  // The worker has answered into the queue; the reset comes before the main thread runs it.
  answered.wait();
  bridge_.onPageReset("main");
  pumpMainIdle();
  settle();
  EXPECT_TRUE(mainPage_.answers(id).empty());
}

TEST_F(DispatchTest, PendingStubStaysPendingUntilThePageGoes) {
  bridge_.registerCommand("mdns_browse", bridge::pendingStub());
  auto id = call("mdns_browse");
  settle();
  pumpMainIdle();
  EXPECT_TRUE(mainPage_.answers(id).empty());
  bridge_.onPageReset("main");
  auto again = call("mdns_browse");
  settle();
  EXPECT_TRUE(mainPage_.answers(id).empty());
  EXPECT_TRUE(mainPage_.answers(again).empty());
}

TEST_F(DispatchTest, CallsOfTwoWindowsAreAnsweredToTheirOwnPage) {
  FakeWindow other("other");
  Page otherPage;
  attach(other, otherPage);
  bridge_.registerCommand("who", [](const Json&, const CallContext& ctx, Responder r) { r.resolve(ctx.windowLabel); });
  auto a = call("who");
  auto b = send(Json{{"id", 7}, {"cmd", "who"}}, "other");
  EXPECT_EQ(value(a), "main");
  EXPECT_EQ(answer(b, &otherPage)["value"], "other");
  EXPECT_TRUE(mainPage_.answers(b).empty());
  EXPECT_TRUE(otherPage.answers(a).empty());
  bridge_.detachWindow("other");
}

TEST_F(DispatchTest, APageOfAnotherOriginGetsNothing) {
  bridge_.registerCommand("count", [](const Json&, const CallContext&, Responder r) { r.resolve(1); });
  const char* foreign[] = {
      "http://localhost:17001/",
      "http://127.0.0.1:17000/",
      "http://[::1]:17000/",
      "https://localhost:17000/",
      "ws://localhost:17000/",
      "http://localhost:170000/",
      "http://localhost/",
      "http://localhost.:17000/",
      "http://localhost:17000.evil.test/",
      "http://evil.test/?http://localhost:17000/",
      "http://evil.test/http://localhost:17000",
      "http://user@localhost:17000/",
      "http://localhost:17000@evil.test/",
      "file:///http://localhost:17000/",
      "about:blank",
      "",
  };
  std::uint64_t id = 1;
  for (const char* uri : foreign) {
    send(Json{{"id", id++}, {"cmd", "count"}}, "main", uri);
    send(Json{{"id", id++}, {"module", "event"}, {"op", "listen"}, {"args", {{"event", "hostile"}}}}, "main", uri);
  }
  settle();
  bridge_.events().emitAll("hostile", 1);
  settle();
  for (const auto& m : mainPage_.messages) EXPECT_GE(m["id"].get<std::uint64_t>(), 1000u) << m.dump();
  EXPECT_TRUE(mainPage_.events().empty());

  // Spelling of the application's own origin that still counts as it.
  EXPECT_EQ(error(send(Json{{"id", 2000}, {"cmd", "nothing"}}, "main", "HTTP://LOCALHOST:17000/index.html?x#y")),
            "command nothing not found");
}

TEST_F(DispatchTest, MalformedMessagesAreAnsweredWhenTheyCarryAnId) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> answeredAs;  // none: dropped
    std::string error;
  };
  std::string huge = R"({"id":11,"cmd":"mdns_browse","args":{"x":")" + std::string(5u << 20, 'a') + R"("}})";
  std::string deep = R"({"id":12,"cmd":"mdns_browse","args":{"x":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}}";
  const Case cases[] = {
      {"not json", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"[1,2]", std::nullopt, ""},
      {R"("text")", std::nullopt, ""},
      {R"({"cmd":"mdns_browse"})", std::nullopt, ""},
      {R"({"id":"1","cmd":"mdns_browse"})", std::nullopt, ""},
      {R"({"id":-1,"cmd":"mdns_browse"})", std::nullopt, ""},
      {R"({"id":1.5,"cmd":"mdns_browse"})", std::nullopt, ""},
      {R"({"id":1,"cmd":"mdns_browse")", std::nullopt, ""},
      {R"({"id":2})", 2, "invalid call: `cmd` must be a text"},
      {R"({"id":3,"cmd":5})", 3, "invalid call: `cmd` must be a text"},
      {R"({"id":4,"cmd":"mdns_browse","args":[1]})", 4, "invalid call: `args` must be an object"},
      {R"({"id":5,"cmd":"mdns_browse","args":"x"})", 5, "invalid call: `args` must be an object"},
      {R"({"id":6,"module":"fs"})", 6, "invalid call: `module` and `op` must be texts"},
      {R"({"id":7,"module":1,"op":"readFile"})", 7, "invalid call: `module` and `op` must be texts"},
      {R"({"id":8,"module":"fs","op":"readFile","args":{"path":7}})", 8,
       "invalid args `path` for command `readFile`: expected a text"},
      {R"({"id":9,"module":"event","op":"listen","args":{"event":"bad name!"}})", 9,
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {R"({"id":10,"module":"window","op":"setMinSize","args":{"value":{"type":"Logical","width":"800","height":600}}})",
       10, "invalid args `value` for command `setMinSize`: expected { type, width, height } or null"},
      {huge, 11, "invalid call: the message is too large or too deeply nested"},
      {deep, 12, "invalid call: the message is too large or too deeply nested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    bridge_.onPageMessage("main", kPage, c.text);
    if (c.answeredAs) {
      EXPECT_EQ(error(*c.answeredAs), c.error);
    }
  }
  settle();
  // Only the cases with an id were answered (plus the settling calls).
  for (const auto& m : mainPage_.messages) {
    auto id = m["id"].get<std::uint64_t>();
    EXPECT_TRUE(id >= 1000 || (id >= 2 && id <= 12)) << m.dump();
  }
  EXPECT_EQ(value(call("mdns_browse")), "browse");
}

TEST_F(DispatchTest, MessagesForAWindowThatIsNotAttachedAreDropped) {
  send(Json{{"id", 1}, {"cmd", "mdns_browse"}}, "elsewhere");
  settle();
  EXPECT_TRUE(mainPage_.answers(1).empty());
}

}  // namespace
}  // namespace veluna::testing
