#pragma once
// The contract between the bridge and everything that offers commands to the page
// (host commands such as mdns_browse, and plugin services such as upload).
//
// A handler is called on a worker thread of its own and may block for as long as its
// work lasts. It answers through the Responder exactly once; any thread may answer.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace veluna::bridge {

using Json = nlohmann::ordered_json;

// Exactly-once answer to one call. Copies share the same call; the first resolve or
// reject wins and later ones are ignored. If every copy is dropped unanswered, the call
// is rejected with "command ended without an answer", so the page never waits forever.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> state);
  void resolve(Json value) const;
  void reject(std::string error) const;
  // True once the call has been answered (or the page that made it is gone).
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

// Events to the page. Thread-safe; delivery to the page happens on the main thread in
// the order of the calls.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sent to the whole application: every listener of the name receives it.
  virtual void emitAll(const std::string& event, Json payload) = 0;
  // Sent through one window: listeners without a label and those of that label receive it.
  virtual void emitTo(const std::string& windowLabel, const std::string& event, Json payload) = 0;
  // The sender has sent what it has for now: a sink that gathers events to pass them on
  // together does so here at the latest.
  virtual void flush() {}
};

// What a handler knows about the call besides its arguments.
struct CallContext {
  std::string windowLabel;  // the calling window, "main"
  EventSink* events = nullptr;  // lives as long as the application
};

using CommandHandler = std::function<void(const Json& args, const CallContext& ctx, Responder reply)>;

}  // namespace veluna::bridge
