#pragma once
// The main thread's side of postToMain on Win32.
namespace veluna::platform::win {

// Called once on the main thread, after COM is set up and before the loop runs: creates
// the message-only window whose messages run the posted calls. Calls posted before it
// wait and run in order once the loop runs. False when the window cannot be created.
bool startMainQueue();

}  // namespace veluna::platform::win
