// Linux: SIGINT and SIGTERM are blocked in every thread and taken by sigwait.
#include "app/StopRequest.h"

#include <pthread.h>
#include <signal.h>

namespace veluna::app {
namespace {

sigset_t stopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

}  // namespace

void takeStopRequests() {
  const sigset_t stop = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void waitForStopRequest() {
  const sigset_t stop = stopSignals();
  int sig = 0;
  sigwait(&stop, &sig);
}

}  // namespace veluna::app
