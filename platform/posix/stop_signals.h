// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <signal.h>

// For a program that must finish its output files when it is told to stop: Ctrl-C, Ctrl-\,
// SIGTERM, SIGHUP and a closed pipe are recorded instead of ending the process at once, and the
// program ends its run cleanly at its next look (exit code 128 + the signal). Installed after
// the console, these handlers take the place of its restoring ones for those signals; the
// program restores the terminal itself on the way out. A signal ignored by the caller (nohup)
// stays ignored. No SA_RESTART: a blocking open, read, write or wait returns EINTR.
void installStopSignals();

// The signals whose default action ends the process: Ctrl-C, SIGTERM, SIGHUP, Ctrl-\ and a
// closed pipe.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// Installs the handler unless the caller chose to ignore the signal (nohup, a shell without job
// control): then it stays ignored.
void installUnlessIgnored(int signalNumber, void (*handler)(int), int flags);
// The first stop signal received, or 0.
int stopSignal();
bool stopRequested();

// An input read by a library that retries an interrupted read (a FIFO whose writer stalls):
// when a stop signal comes, the handler puts /dev/null under the descriptor, so the retried
// read sees the end of input and the program gets back to where it looks. -1: none.
void releaseInputOnStop(int fd);
