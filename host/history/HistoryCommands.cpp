/*
 * Turns an UpdateHistory into bridge command handlers that store an event or query the stored
 * ones. Each handler checks its arguments first and rejects on the first bad one, so the history
 * is touched only with well-formed input. Queries hand read() a predicate that picks events, then
 * shape the result into the JSON reply. Every handler holds a shared pointer to the history, which
 * keeps it alive as long as the handler exists.
 */
#include "history/HistoryCommands.h"

#include <algorithm>
#include <map>
#include <optional>

namespace veluna::history {
namespace {

std::string invalid(const char* key, const char* command, const char* expected) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: expected " + expected;
}

// A text member that may be absent; false when it is there but not a text.
bool optionalText(const Json& args, const char* key, std::string& out) {
  // Null counts as absent, and `out` is then left as it was, so the caller's initial value serves
  // as the default.
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool optionalNumber(const Json& args, const char* key, std::optional<long long>& out) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  // A fraction is cut toward zero: 1700.9 becomes 1700.
  out = static_cast<long long>(it->get<double>());
  return true;
}

}  // namespace

bridge::CommandHandler recordCommand(std::shared_ptr<UpdateHistory> history) {
  return [history](const Json& args, const bridge::CallContext&, bridge::Responder reply) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_object()) return reply.reject(invalid("event", "record", "an object"));
    Result<Json> stored = history->append(*it);
    if (!stored) return reply.reject(stored.error());
    reply.resolve(std::move(*stored));
  };
}

bridge::CommandHandler deviceCommand(std::shared_ptr<UpdateHistory> history) {
  return [history](const Json& args, const bridge::CallContext&, bridge::Responder reply) {
    std::string serial, host;
    if (!optionalText(args, "serial", serial)) return reply.reject(invalid("serial", "device", "a text"));
    if (!optionalText(args, "host", host)) return reply.reject(invalid("host", "device", "a text"));
    // An empty text names nothing, so it counts here like a missing one.
    if (serial.empty() && host.empty()) return reply.reject("a device is named by its serial or host");
    int limit = kDefaultDeviceEvents;
    if (auto it = args.find("limit"); it != args.end() && !it->is_null()) {
      // A number written as 2.0 is refused too: JSON holds it as floating point, not as an
      // integer.
      if (!it->is_number_integer() || it->get<long long>() < 1)
        return reply.reject(invalid("limit", "device", "a positive whole number"));
      // Capped while still a long long, so a huge limit cannot wrap when narrowed to int.
      limit = static_cast<int>(std::min<long long>(it->get<long long>(), kMaxDeviceEvents));
    }
    // Written as the file writes them, so that only the lines naming the device are parsed.
    std::vector<std::string> needles;
    for (const auto& v : {serial, host})
      if (!v.empty()) needles.push_back(Json(v).dump(-1, ' ', false, Json::error_handler_t::replace));
    std::vector<Json> events =
        history->read([&](const Json& e) { return sameDevice(e, serial, host); }, needles);
    Json out = Json::array();
    // Walks from the back, so the limit drops the events read first: of five with limit 2, the
    // fifth and then the fourth are returned.
    for (auto it = events.rbegin(); it != events.rend() && static_cast<int>(out.size()) < limit; ++it)
      out.push_back(std::move(*it));
    reply.resolve(std::move(out));
  };
}

bridge::CommandHandler spanCommand(std::shared_ptr<UpdateHistory> history) {
  return [history](const Json& args, const bridge::CallContext&, bridge::Responder reply) {
    std::optional<long long> from, to;
    std::string run;
    if (!optionalNumber(args, "from", from)) return reply.reject(invalid("from", "span", "a number"));
    if (!optionalNumber(args, "to", to)) return reply.reject(invalid("to", "span", "a number"));
    if (!optionalText(args, "run", run)) return reply.reject(invalid("run", "span", "a text"));
    std::vector<Json> events = history->read([&](const Json& e) {
      if (!run.empty() && textOf(e, "run") != run) return false;
      // The span is half-open: with from 100 and to 200, an event at 100 is in and one at 200 is
      // out, so adjoining spans share none. An event whose time cannot be parsed is left out even
      // when no bound is given.
      const auto t = parseIsoTime(textOf(e, "time"));
      return t && (!from || *t >= *from) && (!to || *t < *to);
    });
    Json list = Json::array();
    for (auto& e : events) list.push_back(std::move(e));
    reply.resolve(Json{{"events", std::move(list)}});
  };
}

bridge::CommandHandler latestCommand(std::shared_ptr<UpdateHistory> history) {
  return [history](const Json&, const bridge::CallContext&, bridge::Responder reply) {
    // One entry per device, by serial where it has one; in the order each was last seen.
    std::map<std::string, Json> last;
    std::vector<std::string> order;
    Json lastRun = nullptr;
    history->read([&](const Json& e) {
      const std::string serial = textOf(e, "serial");
      // The prefixes keep a serial and a host with the same text apart.
      const std::string key = serial.empty() ? "h:" + textOf(e, "host") : "s:" + serial;
      auto found = last.find(key);
      if (found == last.end()) {
        order.push_back(key);
        last.emplace(key, e);
      } else {
        found->second = e;
      }
      lastRun = textOf(e, "run");
      // The captured variables carry the outcome; false keeps read() from collecting events nobody
      // uses.
      return false;
    });
    Json devices = Json::array();
    for (const auto& key : order) devices.push_back(std::move(last[key]));
    reply.resolve(Json{{"devices", std::move(devices)}, {"lastRun", std::move(lastRun)}});
  };
}

}  // namespace veluna::history
