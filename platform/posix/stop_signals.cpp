#include "platform/posix/stop_signals.h"

#include <signal.h>

namespace {
volatile sig_atomic_t receivedSignal = 0;

void recordSignal(int signalNumber) {
  if (receivedSignal == 0) receivedSignal = signalNumber;
}
}  // namespace

void installUnlessIgnored(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction previous = {};
  sigaction(signalNumber, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

void installStopSignals() {
  // No SA_RESTART: a blocking call returns, so the program looks at once.
  for (int signalNumber : ENDING_SIGNALS) installUnlessIgnored(signalNumber, recordSignal, 0);
}

int stopSignal() {
  return receivedSignal;
}

bool stopRequested() {
  return receivedSignal != 0;
}
