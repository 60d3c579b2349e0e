// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

// For a program that must finish its output files when it is told to stop: Ctrl-C, Ctrl-\,
// SIGTERM, SIGHUP and a closed pipe are recorded instead of ending the process at once, and the
// program ends its run cleanly at its next look (exit code 128 + the signal). Installed after
// the console, these handlers take the place of its restoring ones for those signals; the
// program restores the terminal itself on the way out. A signal ignored by the caller (nohup)
// stays ignored. No SA_RESTART: a blocking open, read, write or wait returns EINTR. SIGXFSZ is
// ignored, so that a write past a file-size limit fails with EFBIG like any write error.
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

// After a stop, how long a write waits for a reader that takes nothing (a pipe whose reader
// sleeps): the stop then goes on without it.
constexpr int STOP_WRITE_GRACE_MS = 50;
enum class WriteOutcome : uint8_t { Written, Failed, BlockedAtStop };
// Writes all of the bytes to a descriptor that may block (a pipe, a FIFO, a socket, a terminal),
// waiting for room as long as the reader takes, on any thread; once a stop signal has come, for
// at most STOP_WRITE_GRACE_MS after it, and then BlockedAtStop with what did not fit unwritten.
// Failed: the system's reason is in errno.
WriteOutcome writeUnlessBlockedAtStop(int fd, const char* bytes, size_t length);
