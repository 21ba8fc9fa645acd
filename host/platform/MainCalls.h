#pragma once
// The main thread's side of postToMain, the same on every backend: the queued calls of
// one drain, run in order. Main thread only.
#include <deque>
#include <functional>

namespace veluna::platform {

// Runs each call; one that throws is logged and the rest still run.
void runMainCalls(std::deque<std::function<void()>>& batch);

}  // namespace veluna::platform
