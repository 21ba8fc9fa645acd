// Events: targeting by window label, order, removal, page emits, resets.
#include "Harness.h"

namespace veluna::testing {
namespace {

class EventTest : public BridgeTest {
 protected:
  // Listens on the main window's page; returns the listener id.
  std::uint64_t listen(const std::string& event, std::optional<std::string> target = std::nullopt) {
    Json args{{"event", event}};
    if (target) args["target"] = *target;
    Json id = value(builtin("event", "listen", args));
    EXPECT_TRUE(id.is_number_unsigned()) << id.dump();
    return id.get<std::uint64_t>();
  }
};

TEST_F(EventTest, ListenersHearTheWholeApplicationAndTheirOwnWindow) {
  struct Case {
    std::optional<std::string> listener;  // window label of the listener
    std::optional<std::string> through;   // none: sent to the whole application
    bool heard;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},  // "log://log" to an unlabelled listener
      {std::nullopt, "main", true},
      {std::nullopt, "other", true},
      {"main", std::nullopt, true},
      {"main", "main", true},  // upload progress through "main"
      {"main", "other", false},
      {"other", "main", false},
      {"other", std::nullopt, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "listener " << c.listener.value_or("-") << ", through "
                                      << c.through.value_or("-"));
    std::string name = "upload://progress" + std::to_string(n++);
    auto listener = listen(name, c.listener);
    Json payload{{"id", "dev"}, {"progress", 10}, {"total", 100}};
    if (c.through) bridge_.events().emitTo(*c.through, name, payload);
    else bridge_.events().emitAll(name, payload);
    settle();
    auto events = mainPage_.events();
    std::vector<Json> mine;
    for (const auto& e : events)
      if (e["event"] == name) mine.push_back(e);
    if (!c.heard) {
      EXPECT_TRUE(mine.empty());
      continue;
    }
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["payload"], payload);
    EXPECT_EQ(mine[0]["windowLabel"], c.through ? Json(*c.through) : Json());
    EXPECT_EQ(mine[0]["listeners"], Json::array({listener}));
  }
}

TEST_F(EventTest, EventsFromWorkersArriveOnTheMainThreadInTheOrderSent) {
  auto all = listen("MDNS_SCAN_ADD");
  auto onMain = listen("MDNS_SCAN_ADD", "main");
  constexpr int kEvents = 500;
  std::thread worker([this] {
    for (int i = 0; i < kEvents; ++i) bridge_.events().emitTo("main", "MDNS_SCAN_ADD", Json{{"n", i}});
  });
  worker.join();
  settle();
  auto events = mainPage_.events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(events[i]["payload"]["n"], i);
    EXPECT_EQ(events[i]["listeners"], Json::array({all, onMain}));
    if (i > 0) {
      EXPECT_GT(events[i]["id"].get<std::uint64_t>(), events[i - 1]["id"].get<std::uint64_t>());
    }
  }
}

TEST_F(EventTest, UnlistenStopsDeliveryAndPageEmitsReachListeners) {
  auto a = listen("ping");
  auto b = listen("ping");
  value(builtin("event", "emit", {{"event", "ping"}, {"payload", "first"}}));
  EXPECT_EQ(value(builtin("event", "unlisten", {{"event", "ping"}, {"eventId", a}})), Json());
  value(builtin("event", "emit", {{"event", "ping"}, {"payload", "second"}}));
  value(builtin("event", "emit", {{"event", "ping"}, {"target", "other"}, {"payload", "elsewhere"}}));
  settle();
  auto events = mainPage_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["listeners"], Json::array({a, b}));
  EXPECT_EQ(events[0]["payload"], "first");
  EXPECT_EQ(events[1]["listeners"], Json::array({b}));
  EXPECT_EQ(events[1]["payload"], "second");
  EXPECT_EQ(events[2]["windowLabel"], "other");  // an unlabelled listener hears every window
}

TEST_F(EventTest, AResetDropsTheOldDocumentsListeners) {
  listen("log://log");
  bridge_.events().emitAll("log://log", Json{{"message", "queued"}, {"level", 3}});
  bridge_.onPageReset("main");  // the queued event was for the old document
  bridge_.events().emitAll("log://log", Json{{"message", "after"}, {"level", 3}});
  settle();
  EXPECT_TRUE(mainPage_.events().empty());
  auto fresh = listen("log://log");
  bridge_.events().emitAll("log://log", Json{{"message", "new"}, {"level", 3}});
  settle();
  ASSERT_EQ(mainPage_.events().size(), 1u);
  EXPECT_EQ(mainPage_.events()[0]["listeners"], Json::array({fresh}));
}

TEST_F(EventTest, EachWindowGetsOnlyItsOwnListeners) {
  FakeWindow other("other");
  Page otherPage;
  attach(other, otherPage);
  auto mine = listen("MDNS_SCAN_REMOVE", "main");
  Json theirs = answer(send(Json{{"id", 5},
                                 {"module", "event"},
                                 {"op", "listen"},
                                 {"args", {{"event", "MDNS_SCAN_REMOVE"}, {"target", "other"}}}},
                            "other"),
                       &otherPage)["value"];
  bridge_.events().emitTo("main", "MDNS_SCAN_REMOVE", "dev._tesconnect._tcp.local.");
  bridge_.events().emitTo("other", "MDNS_SCAN_REMOVE", "x._tesconnect._tcp.local.");
  settle();
  pumpMainIdle();
  ASSERT_EQ(mainPage_.events().size(), 1u);
  EXPECT_EQ(mainPage_.events()[0]["listeners"], Json::array({mine}));
  ASSERT_EQ(otherPage.events().size(), 1u);
  EXPECT_EQ(otherPage.events()[0]["listeners"], Json::array({theirs}));
  EXPECT_EQ(otherPage.events()[0]["payload"], "x._tesconnect._tcp.local.");
  bridge_.detachWindow("other");
}

TEST_F(EventTest, PayloadsThatAreNotValidUtf8StillArrive) {
  listen("MDNS_SCAN_ADD");
  bridge_.events().emitAll("MDNS_SCAN_ADD", Json{{"name", std::string("bad\xff\xfe")}});
  settle();
  ASSERT_EQ(mainPage_.events().size(), 1u);
  EXPECT_EQ(mainPage_.events()[0]["payload"]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veluna::testing
