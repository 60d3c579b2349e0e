#include "platform/posix/stop_signals.h"

#include <signal.h>

#include <initializer_list>

namespace {
volatile sig_atomic_t receivedSignal = 0;

void recordSignal(int signalNumber) {
  if (receivedSignal == 0) receivedSignal = signalNumber;
}
}  // namespace

void installStopSignals() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction previous = {};
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = recordSignal;
    // No SA_RESTART: a blocking call returns, so the program looks at once.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

int stopSignal() {
  return receivedSignal;
}

bool stopRequested() {
  return receivedSignal != 0;
}
