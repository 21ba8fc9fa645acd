#pragma once
// The test thread plays the main thread: postToMain queues, pumpMainUntil runs the queue.
#include <chrono>
#include <functional>
#include <thread>

namespace veluna::testing {

// Runs posted functions on the calling thread until `done` holds or `limit` has passed;
// returns whether `done` held. The limit only bounds a broken test; nothing is timed.
bool pumpMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs what is queued now, and whatever that queues, until the queue is empty.
void pumpMainIdle();
std::thread::id mainThread();

}  // namespace veluna::testing
