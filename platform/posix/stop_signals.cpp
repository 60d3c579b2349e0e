// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t receivedSignal = 0;
volatile sig_atomic_t inputToRelease = -1;
int nullInput = -1;  // /dev/null, opened before any handler can need it

void recordSignal(int signalNumber) {
  if (receivedSignal == 0) receivedSignal = signalNumber;
  // dup2 is async-signal-safe; the read the signal interrupted is retried on /dev/null.
  if (inputToRelease >= 0 && nullInput >= 0) dup2(nullInput, inputToRelease);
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
  if (nullInput < 0) nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // No SA_RESTART: a blocking call returns, so the program looks at once.
  for (int signalNumber : ENDING_SIGNALS) installUnlessIgnored(signalNumber, recordSignal, 0);
}

int stopSignal() {
  return receivedSignal;
}

bool stopRequested() {
  return receivedSignal != 0;
}

void releaseInputOnStop(int fd) {
  inputToRelease = fd;
  // A signal that came before the descriptor was handed over is acted on now.
  if (fd >= 0 && receivedSignal != 0 && nullInput >= 0) dup2(nullInput, fd);
}
