#pragma once
// A console program's stop request (Ctrl-C, or the system asking it to end): SIGINT and
// SIGTERM on Linux, the console control events on Windows. One implementation per
// platform (host/platform/*/app/StopRequest.cpp).
namespace veluna::app {

// Call first, on the main thread, before any other thread starts: from then on only
// waitForStopRequest() sees the request.
void takeStopRequests();
// Blocks until a stop is requested.
void waitForStopRequest();

}  // namespace veluna::app
