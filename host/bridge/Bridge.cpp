#include "bridge/Bridge.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "bridge/Base64.h"
#include "bridge/Builtins.h"
#include "bridge/FileScope.h"
#include "bridge/PathRules.h"
#include "bridge/Origin.h"
#include "bridge/Permissions.h"
#include "bridge/Responder.h"
#include "bridge/WorkerPool.h"
#include "log/Log.h"

namespace veluna::bridge {

namespace {

// The page sends small records (its largest is a log message); anything near this size
// is not one of ours and is refused before it is parsed into memory.
constexpr std::size_t kMaxMessageBytes = 4u << 20;
constexpr int kMaxNesting = 64;
// Ids travel as JavaScript numbers, exact up to 2^53.
constexpr std::uint64_t kMaxId = 1ull << 53;

int nestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

std::optional<std::uint64_t> idOf(const Json& msg) {
  auto it = msg.find("id");
  if (it == msg.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= kMaxId) return v;
  } else if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Reads only the top-level "id" of a message too big or too deep to take in whole.
std::optional<std::uint64_t> idOnly(std::string_view text) {
  Json::parser_callback_t keepId = [](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::key: return depth == 1 && parsed == "id";
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: return depth == 0;
      default: return true;
    }
  };
  Json msg = Json::parse(text, keepId, false);
  if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
  return idOf(msg);
}

bool validEventName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

std::string answerText(std::uint64_t id, bool ok, std::string_view valueJson) {
  std::string text;
  text.reserve(valueJson.size() + 48);
  text.append(R"({"kind":"answer","id":)").append(std::to_string(id));
  text.append(ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)");
  text.append(valueJson).append("}");
  return text;
}

// File bytes inside the message: "b{id}:" and the Base64 text, which the page decodes
// without a JSON parse.
std::string errorJson(std::string_view text);

// Read here if still in the file; a failed read is the call's error.
std::string base64Answer(std::uint64_t id, HeldBytes& bytes) {
  if (int err = bytes.load()) return answerText(id, false, errorJson(std::system_category().message(err)));
  std::string text = "b" + std::to_string(id) + ":";
  text.reserve(text.size() + (bytes.size + 2) / 3 * 4);
  appendBase64(text, std::string_view(bytes.data.get(), bytes.size));
  return text;
}

std::string errorJson(std::string_view text) { return dumpJson(Json(std::string(text))); }

struct Listener {
  std::uint64_t id;
  std::string event;
  std::optional<std::string> target;  // none: every window
};

struct WindowSlot {
  platform::Window* window = nullptr;
  std::function<void(const std::string&)> deliver;
  Bridge::BytesDelivery deliverBytes;  // none: file bytes go as Base64 in the message
  std::uint64_t generation = 1;  // the top document; a reset starts a new one
  std::vector<Listener> listeners;
  std::vector<std::weak_ptr<Responder::State>> pending;

  // Calls of a document that is gone: their answers go nowhere, and handlers that ask
  // Responder::answered() learn that nobody waits any more.
  void abandonPending() {
    for (auto& weak : pending)
      if (auto state = weak.lock()) state->done.store(true);
    pending.clear();
  }
};

struct Outgoing {
  std::string label;
  std::uint64_t generation;
  std::string text;
  std::optional<HeldBytes> bytes{};  // a file read's answer to call `id`, instead of text
  std::uint64_t id = 0;
};

// Shared by the bridge and every task and answer in flight, so that none of them
// outlives the state it touches.
using BytesDelivery = Bridge::BytesDelivery;

class Core final : public EventSink, public std::enable_shared_from_this<Core> {
 public:
  explicit Core(BridgeConfig c) : config(std::move(c)) {}

  BridgeConfig config;
  FileScope scope;
  WorkerPool pool;

  // Lock order: mutex_ before outMutex_.
  std::mutex mutex_;
  std::map<std::string, CommandHandler> commands_;
  std::map<std::string, CommandHandler> plugins_;  // "service|command"
  std::map<std::string, WindowSlot> windows_;
  std::uint64_t nextListenerId_ = 1;
  std::uint64_t nextEventId_ = 1;
  bool closed_ = false;

  std::mutex outMutex_;
  std::deque<Outgoing> outbox_;
  bool drainPosted_ = false;

  // --- delivery: every message to a page goes through the outbox, in order, and is
  // handed over on the main thread.

  // Returns true when the caller must post a drain (after releasing its locks).
  bool enqueue(std::string label, std::uint64_t generation, std::string text) {
    return enqueue(Outgoing{std::move(label), generation, std::move(text)});
  }
  bool enqueue(Outgoing out) {
    std::lock_guard lock(outMutex_);
    outbox_.push_back(std::move(out));
    if (drainPosted_) return false;
    drainPosted_ = true;
    return true;
  }

  void postDrain() {
    platform::postToMain([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    std::deque<Outgoing> batch;
    {
      std::lock_guard lock(outMutex_);
      batch.swap(outbox_);
      drainPosted_ = false;
    }
    for (auto& out : batch) {
      std::function<void(const std::string&)> deliver;
      BytesDelivery deliverBytes;
      {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        auto it = windows_.find(out.label);
        if (it == windows_.end() || it->second.generation != out.generation) continue;
        deliver = it->second.deliver;
        deliverBytes = it->second.deliverBytes;
      }
      if (out.bytes) {
        // The window changed its way of delivery in between: Base64 then.
        if (deliverBytes) deliverBytes(out.id, std::move(*out.bytes));
        else if (deliver) deliver(base64Answer(out.id, *out.bytes));
      } else if (deliver) {
        deliver(out.text);
      }
    }
  }

  void answer(const std::string& label, std::uint64_t generation, std::uint64_t id, bool ok,
              std::string_view valueJson) {
    if (enqueue(label, generation, answerText(id, ok, valueJson))) postDrain();
  }
  void fail(const std::string& label, std::uint64_t generation, std::uint64_t id, std::string_view text) {
    answer(label, generation, id, false, errorJson(text));
  }

  // --- events

  void emitAll(const std::string& event, Json payload) override { emit(event, std::nullopt, payload); }
  void emitTo(const std::string& windowLabel, const std::string& event, Json payload) override {
    emit(event, windowLabel, payload);
  }

  void emit(const std::string& event, const std::optional<std::string>& through, const Json& payload) {
    std::string head = R"({"kind":"event","event":)" + dumpJson(Json(event)) + R"(,"windowLabel":)" +
                       (through ? dumpJson(Json(*through)) : std::string("null")) + R"(,"payload":)" +
                       dumpJson(payload) + R"(,"listeners":[)";
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      std::uint64_t eventId = 0;  // numbered when someone listens, in the order sent
      for (auto& [label, slot] : windows_) {
        std::string ids;
        for (const auto& l : slot.listeners) {
          if (l.event != event) continue;
          // A labelled listener hears the whole application and its own window.
          if (l.target && through && *l.target != *through) continue;
          if (!ids.empty()) ids += ',';
          ids += std::to_string(l.id);
        }
        if (ids.empty()) continue;
        if (!eventId) eventId = nextEventId_++;
        post = enqueue(label, slot.generation, head + ids + R"(],"id":)" + std::to_string(eventId) + "}") || post;
      }
    }
    if (post) postDrain();
  }

  // --- calls from the page (main thread)

  void onPageMessage(const std::string& label, const std::string& pageUri, const std::string& message) {
    if (!sameOrigin(pageUri, config.appOrigin)) {
      auto origin = originOf(pageUri);
      log::warn("Bridge: dropped a message from a page outside the application (" +
                (origin ? *origin : std::string("no origin")) + ")");
      return;
    }
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (closed_ || it == windows_.end()) return;
      generation = it->second.generation;
    }

    if (message.size() > kMaxMessageBytes || nestingDepth(message) > kMaxNesting) {
      if (auto id = idOnly(message))
        fail(label, generation, *id, "invalid call: the message is too large or too deeply nested");
      return;
    }
    Json msg = Json::parse(message, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;  // nothing to answer
    auto id = idOf(msg);
    if (!id) return;

    Json args = Json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      if (!a->is_object()) return fail(label, generation, *id, "invalid call: `args` must be an object");
      args = std::move(*a);
    }
    if (auto m = msg.find("module"); m != msg.end()) {
      auto op = msg.find("op");
      if (!m->is_string() || op == msg.end() || !op->is_string())
        return fail(label, generation, *id, "invalid call: `module` and `op` must be texts");
      return builtin(label, generation, *id, m->get<std::string>(), op->get<std::string>(), std::move(args));
    }
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return fail(label, generation, *id, "invalid call: `cmd` must be a text");
    command(label, generation, *id, cmd->get<std::string>(), std::move(args));
  }

  void command(const std::string& label, std::uint64_t generation, std::uint64_t id, const std::string& name,
               Json args) {
    static constexpr std::string_view kPlugin = "plugin:";
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (name.starts_with(kPlugin)) {
        auto it = plugins_.find(name.substr(kPlugin.size()));
        if (it != plugins_.end()) handler = it->second;
      } else {
        auto it = commands_.find(name);
        if (it != commands_.end()) handler = it->second;
      }
    }
    if (!handler) return fail(label, generation, id, "command " + name + " not found");

    auto state = std::make_shared<Responder::State>(
        [self = shared_from_this(), label, generation, id](bool ok, Json value) {
          self->answer(label, generation, id, ok, dumpJson(value));
        });
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it != windows_.end() && it->second.generation == generation) {
        auto& pending = it->second.pending;
        std::erase_if(pending, [](const auto& w) { return w.expired(); });
        pending.push_back(state);
      }
    }
    Responder reply(std::move(state));
    CallContext ctx{label, this};
    pool.submit([handler = std::move(handler), args = std::move(args), ctx, reply]() {
      try {
        handler(args, ctx, reply);
      } catch (const std::exception& e) {
        reply.reject(e.what());
      } catch (...) {
        reply.reject("command failed");
      }
    });
  }

  void builtin(const std::string& label, std::uint64_t generation, std::uint64_t id, const std::string& module,
               const std::string& op, Json args) {
    switch (access(module, op)) {
      case Access::NotEnabled: return fail(label, generation, id, notEnabledText(module));
      case Access::Refused: return fail(label, generation, id, refusalText(module, op));
      case Access::Permitted: break;
    }
    if (module == "event") return eventOp(label, generation, id, op, args);
    if (module == "window") {
      // Window methods belong to the main thread; the answer still leaves asynchronously.
      platform::postToMain([self = shared_from_this(), label, generation, id, op, args = std::move(args)] {
        self->windowOp(label, generation, id, op, args);
      });
      return;
    }
    pool.submit([self = shared_from_this(), label, generation, id, module, op, args = std::move(args)] {
      BuiltinEnv env{self->config, self->scope};
      Outcome out;
      try {
        out = module == "fs" ? runFsOp(op, args, env) : module == "path" ? runPathOp(op, args, env)
                                                                        : runAppOp(op, args, env);
      } catch (const std::exception& e) {
        out = Outcome::error(e.what());
      }
      Outgoing message{label, generation, {}};
      if (out.bytes) {
        bool raw = false;
        {
          std::lock_guard lock(self->mutex_);
          auto it = self->windows_.find(label);
          if (self->closed_ || it == self->windows_.end() || it->second.generation != generation) return;
          raw = static_cast<bool>(it->second.deliverBytes);
        }
        // Encoded here on the worker, not on the main thread, when it must be encoded.
        if (raw) {
          message.bytes = std::move(out.bytes);
          message.id = id;
        } else {
          message.text = base64Answer(id, *out.bytes);
        }
      } else {
        message.text = answerText(id, out.ok, out.json);
      }
      if (self->enqueue(std::move(message))) self->postDrain();
    });
  }

  void eventOp(const std::string& label, std::uint64_t generation, std::uint64_t id, const std::string& op,
               const Json& args) {
    auto name = args.find("event");
    if (name == args.end() || !name->is_string() || !validEventName(name->get<std::string>()))
      return fail(label, generation, id,
                  "invalid args `event` for command `" + op +
                      "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    const std::string& event = name->get_ref<const std::string&>();
    std::optional<std::string> target;
    if (auto t = args.find("target"); t != args.end() && !t->is_null()) {
      if (!t->is_string()) return fail(label, generation, id, "invalid args `target` for command `" + op + "`: expected a window label");
      target = t->get<std::string>();
    }

    if (op == "emit") {
      emit(event, target, args.contains("payload") ? args.at("payload") : Json());
      return answer(label, generation, id, true, "null");
    }
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second.generation != generation) return;
      auto& listeners = it->second.listeners;
      if (op == "listen") {
        std::uint64_t listenerId = nextListenerId_++;
        listeners.push_back(Listener{listenerId, event, target});
        // Queued under the lock, so the answer reaches the page before any event for it.
        post = enqueue(label, generation, answerText(id, true, std::to_string(listenerId)));
      } else {  // unlisten
        auto eid = args.find("eventId");
        if (eid == args.end() || !eid->is_number_integer()) {
          post = enqueue(label, generation,
                         answerText(id, false, errorJson("invalid args `eventId` for command `unlisten`: expected a number")));
        } else {
          auto value = eid->get<std::int64_t>();
          std::erase_if(listeners, [&](const Listener& l) {
            return static_cast<std::int64_t>(l.id) == value && l.event == event;
          });
          post = enqueue(label, generation, answerText(id, true, "null"));
        }
      }
    }
    if (post) postDrain();
  }

  static std::optional<std::pair<double, double>> sizeArg(const Json& v, double scale) {
    if (!v.is_object()) return std::nullopt;
    auto w = v.find("width"), h = v.find("height"), t = v.find("type");
    if (w == v.end() || h == v.end() || !w->is_number() || !h->is_number()) return std::nullopt;
    double width = w->get<double>(), height = h->get<double>();
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 || width > 1e6 || height > 1e6)
      return std::nullopt;
    std::string type = t != v.end() && t->is_string() ? t->get<std::string>() : "Logical";
    if (type == "Physical" && scale > 0) return std::pair(width / scale, height / scale);
    if (type != "Logical" && type != "Physical") return std::nullopt;
    return std::pair(width, height);
  }

  void windowOp(const std::string& label, std::uint64_t generation, std::uint64_t id, const std::string& op,
                const Json& args) {
    std::string target = label;
    if (auto l = args.find("label"); l != args.end() && l->is_string()) target = l->get<std::string>();
    platform::Window* window = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      auto it = windows_.find(target);
      if (it != windows_.end()) window = it->second.window;
    }
    // Only the application's own windows can be reached.
    if (!window) return fail(label, generation, id, "window not found: " + target);

    auto logicalSize = [](double w, double h) { return Json{{"type", "Logical"}, {"width", w}, {"height", h}}; };
    Json result;
    if (op == "setMinSize") {
      auto value = args.find("value");
      if (value == args.end() || value->is_null()) {
        window->setMinSize(0, 0);
      } else {
        auto size = sizeArg(*value, window->scaleFactor());
        if (!size)
          return fail(label, generation, id,
                      "invalid args `value` for command `setMinSize`: expected { type, width, height } or null");
        window->setMinSize(size->first, size->second);
      }
    } else if (op == "scaleFactor") {
      result = window->scaleFactor();
    } else {
      platform::WindowState s = window->state();
      if (op == "innerSize" || op == "outerSize") result = logicalSize(s.width, s.height);
      else if (op == "innerPosition" || op == "outerPosition")
        result = s.x && s.y ? Json{{"type", "Logical"}, {"x", *s.x}, {"y", *s.y}} : Json();
      else if (op == "isMaximized") result = s.maximized;
      else if (op == "isVisible") result = s.visible;
      else if (op == "isDecorated") result = s.decorated;
      else if (op == "isFullscreen") result = s.fullscreen;
    }
    answer(label, generation, id, true, dumpJson(result));
  }

  // --- windows (main thread)

  void attach(platform::Window* window, std::function<void(const std::string&)> deliver, BytesDelivery deliverBytes) {
    {
      std::lock_guard lock(mutex_);
      auto& slot = windows_[window->label()];
      slot.abandonPending();
      slot.listeners.clear();
      ++slot.generation;
      slot.window = window;
      slot.deliver = std::move(deliver);
      slot.deliverBytes = std::move(deliverBytes);
    }
  }

  void detach(const std::string& label) {
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      it->second.abandonPending();
      windows_.erase(it);
    }
  }

  void reset(const std::string& label) {
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      it->second.abandonPending();
      it->second.listeners.clear();
      ++it->second.generation;
    }
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& [label, slot] : windows_) slot.abandonPending();
      windows_.clear();
    }
  }
};

}  // namespace

struct Bridge::Impl {
  std::shared_ptr<Core> core;
};

Bridge::Bridge(BridgeConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<Core>(std::move(config));
  FileScope& scope = impl_->core->scope;
  for (const auto& pattern : impl_->core->config.fileScope) scope.allow(pattern);
  // "**" leaves out network shares; the application's own folder stays readable when it
  // runs from one.
  const auto& resources = impl_->core->config.resourceDir;
  if (!resources.empty() && !scope.isAllowed(resources))
    scope.allow(pathToUtf8(resources) + os::separator() + "**");
}

Bridge::~Bridge() { impl_->core->close(); }

void Bridge::registerCommand(const std::string& name, CommandHandler handler) {
  std::lock_guard lock(impl_->core->mutex_);
  impl_->core->commands_[name] = std::move(handler);
}

void Bridge::registerPlugin(const std::string& service, const std::string& command, CommandHandler handler) {
  std::lock_guard lock(impl_->core->mutex_);
  impl_->core->plugins_[service + "|" + command] = std::move(handler);
}

std::string bytesAnswerText(std::uint64_t id, HeldBytes& bytes) { return base64Answer(id, bytes); }

std::string errorAnswerText(std::uint64_t id, std::string_view error) { return answerText(id, false, errorJson(error)); }

void Bridge::attachWindow(platform::Window* window, std::function<void(const std::string&)> deliver,
                          BytesDelivery deliverBytes) {
  impl_->core->attach(window, std::move(deliver), std::move(deliverBytes));
}

void Bridge::detachWindow(const std::string& windowLabel) { impl_->core->detach(windowLabel); }

void Bridge::onPageMessage(const std::string& windowLabel, const std::string& pageUri, const std::string& message) {
  impl_->core->onPageMessage(windowLabel, pageUri, message);
}

void Bridge::onPageReset(const std::string& windowLabel) { impl_->core->reset(windowLabel); }

EventSink& Bridge::events() { return *impl_->core; }

FileScope& Bridge::fileScope() { return impl_->core->scope; }

}  // namespace veluna::bridge
