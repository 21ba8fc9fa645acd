#pragma once
// Building Responders: the bridge makes one per call; tests make their own.
#include <functional>

#include "bridge/Command.h"

namespace veluna::bridge {

// The answer as it leaves the call: ok with a value, or an error text (as a JSON string).
using AnswerFn = std::function<void(bool ok, Json value)>;

struct Responder::State {
  explicit State(AnswerFn fn) : answer(std::move(fn)) {}
  ~State();
  bool settle(bool ok, Json value);
  AnswerFn answer;
  std::atomic<bool> done{false};
};

Responder makeResponder(AnswerFn answer);

}  // namespace veluna::bridge
