// Windows: the console's control events (Ctrl-C, Ctrl-Break, closing the console, log-off,
// shut-down) set one event that the waiting thread takes.
#include "app/StopRequest.h"

#include <windows.h>

namespace veluna::app {
namespace {

HANDLE stopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onControl(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}

}  // namespace

void takeStopRequests() {
  stopEvent();
  SetConsoleCtrlHandler(&onControl, TRUE);
}

void waitForStopRequest() { WaitForSingleObject(stopEvent(), INFINITE); }

}  // namespace veluna::app
