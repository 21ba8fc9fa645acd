#include "bridge/BuiltinCommands.h"

#include <mutex>
#include <vector>

#include "log/Log.h"

namespace veluna::bridge {

CommandHandler makeLogCommand() {
  return [](const Json& args, const CallContext&, Responder reply) {
    auto level = args.find("level");
    if (level == args.end() || !level->is_number_integer() || level->get<long long>() < 1 ||
        level->get<long long>() > 5) {
      reply.reject("invalid args `level` for command `log`: expected an integer from 1 (trace) to 5 (error)");
      return;
    }
    auto message = args.find("message");
    if (message == args.end() || !message->is_string()) {
      reply.reject("invalid args `message` for command `log`: expected a text");
      return;
    }
    std::string target = "webview";
    if (auto location = args.find("location"); location != args.end() && location->is_string())
      target = location->get<std::string>();
    log::write(static_cast<log::Level>(level->get<long long>()), target, message->get_ref<const std::string&>());
    reply.resolve(nullptr);
  };
}

CommandHandler pendingStub() {
  // Kept for the life of the process (never destroyed, so no answer is sent at exit).
  struct Held {
    std::mutex mutex;
    std::vector<Responder> calls;
  };
  static Held* held = new Held;
  return [](const Json&, const CallContext&, Responder reply) {
    std::lock_guard lock(held->mutex);
    // Answers that can no longer reach a page are let go, so a reloading page does not
    // make the list grow.
    std::erase_if(held->calls, [](const Responder& r) { return r.answered(); });
    held->calls.push_back(std::move(reply));
  };
}

}  // namespace veluna::bridge
