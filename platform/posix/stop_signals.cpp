// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {
volatile sig_atomic_t receivedSignal = 0;
volatile sig_atomic_t inputToRelease = -1;
int nullInput = -1;  // /dev/null, opened before any handler can need it
// A pipe that the first stop signal makes readable, for waits on any thread: a signal reaches
// one thread only, and a write blocked on another would never see its EINTR.
int wakeRead = -1;
int wakeWrite = -1;
// When the first stop signal came (CLOCK_MONOTONIC), in milliseconds; lock-free, so that the
// handler may set it and any thread read it.
std::atomic<int64_t> stoppedAtMs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

int64_t nowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void recordSignal(int signalNumber) {
  const int savedErrno = errno;
  if (receivedSignal == 0) {
    // clock_gettime and write are async-signal-safe.
    stoppedAtMs = nowMs();
    receivedSignal = signalNumber;
    if (wakeWrite >= 0) {
      const char wake = 1;
      if (write(wakeWrite, &wake, 1) < 0) {
        // The pipe is only ever given this one byte: it cannot be full.
      }
    }
  }
  // dup2 is async-signal-safe; the read the signal interrupted is retried on /dev/null.
  if (inputToRelease >= 0 && nullInput >= 0) dup2(nullInput, inputToRelease);
  errno = savedErrno;
}

// Milliseconds left of the grace a blocked write has after the stop; 0 once it is over.
int graceLeftMs() {
  const int64_t left = stoppedAtMs + STOP_WRITE_GRACE_MS - nowMs();
  return left > 0 ? static_cast<int>(left) : 0;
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
  int wake[2];
  if (wakeRead < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  // No SA_RESTART: a blocking call returns, so the program looks at once.
  for (int signalNumber : ENDING_SIGNALS) installUnlessIgnored(signalNumber, recordSignal, 0);
  // A file-size limit (ulimit -f) is an output's error (EFBIG), said as a full disk is: its
  // signal would end the run with nothing said and the hidden files left.
  signal(SIGXFSZ, SIG_IGN);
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

WriteOutcome writeUnlessBlockedAtStop(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    // Until the stop, the wait for room is as long as the reader takes; after it, the grace.
    pollfd waits[2] = {{fd, POLLOUT, 0}, {wakeRead, POLLIN, 0}};
    const bool stopped = receivedSignal != 0;
    const int timeoutMs = stopped ? graceLeftMs() : -1;
    const int ready = poll(waits, stopped || wakeRead < 0 ? 1 : 2, timeoutMs);
    if (ready < 0 && errno != EINTR) return WriteOutcome::Failed;
    if (ready == 0 && stopped) return WriteOutcome::BlockedAtStop;
    if (ready <= 0 || (waits[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
    // With room for PIPE_BUF, a write of no more than that does not block.
    const ssize_t written = write(fd, bytes, length < PIPE_BUF ? length : PIPE_BUF);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return WriteOutcome::Failed;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return WriteOutcome::Written;
}
