// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <sys/types.h>
#include <unistd.h>

// What a running child is doing, as the kernel shows it under /proc: for tests that must act at
// a given moment of a run (a signal once the program handles it, a stop while it is blocked)
// rather than after a guessed time.

// The process has a handler installed for the signal (its SigCgt mask).
bool processCatchesSignal(pid_t pid, int signalNumber);

// One of the process's threads is in the system call (a SYS_ number), as when it is blocked
// there.
bool processIsInSystemCall(pid_t pid, long number);

// Asks the condition every few milliseconds until it holds; false if it does not within the
// limit, which only says "not never" and sits far above what a loaded machine takes.
template <typename Condition>
bool waitUntil(Condition holds, int limitMs = 120000) {
  for (int waited = 0; waited < limitMs; waited += 2) {
    if (holds()) return true;
    usleep(2000);
  }
  return holds();
}
