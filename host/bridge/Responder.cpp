/*
 * Lets one answer through per call: Responders made from the same State share its done flag, and
 * whichever exchange sets it first delivers.
 */
#include "bridge/Responder.h"

namespace veluna::bridge {

// Runs when the last owner lets go, so a command that drops its Responder unanswered still yields
// an error.
Responder::State::~State() {
  if (!done.exchange(true) && answer) answer(false, Json("command ended without an answer"));
}

bool Responder::State::settle(bool ok, Json value) {
  if (done.exchange(true)) return false;
  if (answer) answer(ok, std::move(value));
  return true;
}

Responder::Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

void Responder::resolve(Json value) const { state_->settle(true, std::move(value)); }

void Responder::reject(std::string error) const { state_->settle(false, Json(std::move(error))); }

bool Responder::answered() const { return state_->done.load(); }

Responder makeResponder(AnswerFn answer) { return Responder(std::make_shared<Responder::State>(std::move(answer))); }

}  // namespace veluna::bridge
