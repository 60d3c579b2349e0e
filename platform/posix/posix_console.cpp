// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/stop_signals.h"

namespace {
constexpr char MESSAGE_END = '$';
// While it waits with a way to give up, the key wait looks up that often.
constexpr int ABANDON_CHECK_MS = 50;

// What the signal handlers need to put the terminal back and to set key mode again: plain
// data, set before the handlers are installed and read only by them.
volatile int savedTerminalFd = -1;
struct termios savedTerminalSettings;
struct termios keyModeSettings;

void restoreOnSignal(int signalNumber) {
  if (savedTerminalFd >= 0) tcsetattr(savedTerminalFd, TCSANOW, &savedTerminalSettings);
  // The handler was installed with SA_RESETHAND: the signal's own action follows.
  raise(signalNumber);
}

// Ctrl-Z: the terminal goes back to the shell as it was, then the process stops; when it is
// continued (fg) it takes key mode again.
void stopOnSignal(int) {
  const int savedErrno = errno;
  if (savedTerminalFd >= 0) tcsetattr(savedTerminalFd, TCSANOW, &savedTerminalSettings);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued here.
  installUnlessIgnored(SIGTSTP, stopOnSignal, SA_RESTART);
  if (savedTerminalFd >= 0) tcsetattr(savedTerminalFd, TCSANOW, &keyModeSettings);
  errno = savedErrno;
}

// Continued after a stop that could not be caught (SIGSTOP): key mode again.
void continueOnSignal(int) {
  const int savedErrno = errno;
  if (savedTerminalFd >= 0) tcsetattr(savedTerminalFd, TCSANOW, &keyModeSettings);
  errno = savedErrno;
}

// Each ending signal puts the terminal back first.
void installRestoringHandlers() {
  for (int signalNumber : ENDING_SIGNALS)
    installUnlessIgnored(signalNumber, restoreOnSignal, SA_RESETHAND);
  installUnlessIgnored(SIGTSTP, stopOnSignal, SA_RESTART);
  installUnlessIgnored(SIGCONT, continueOnSignal, SA_RESTART);
}

void removeRestoringHandlers() {
  const auto removeOwn = [](int signalNumber) {
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler == restoreOnSignal || current.sa_handler == stopOnSignal ||
        current.sa_handler == continueOnSignal) {
      signal(signalNumber, SIG_DFL);
    }
  };
  for (int signalNumber : ENDING_SIGNALS) removeOwn(signalNumber);
  removeOwn(SIGTSTP);
  removeOwn(SIGCONT);
}
}  // namespace

bool writeFully(int fd, const char* bytes, unsigned long length) {
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<unsigned long>(written);
  }
  return true;
}

int openControllingTerminal() {
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PosixConsole::PosixConsole(int outputFd, int terminalFd, int inputFd)
    : outputFd_(outputFd),
      terminalFd_(terminalFd),
      inputFd_(inputFd),
      outputIsScreen_(isatty(outputFd) == 1) {
  struct termios settings;
  if (terminalFd_ < 0 || tcgetattr(terminalFd_, &settings) != 0) return;
  savedTerminalSettings = settings;
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  keyModeSettings = settings;
  savedTerminalFd = terminalFd_;
  installRestoringHandlers();
  // TCSAFLUSH drops what was typed before the program started (during a build, for the next
  // command of a chain): that was meant for the shell, not for the record prompt.
  tcsetattr(terminalFd_, TCSAFLUSH, &settings);
}

PosixConsole::~PosixConsole() {
  restoreTerminal();
}

void PosixConsole::restoreTerminal() {
  if (savedTerminalFd != terminalFd_ || terminalFd_ < 0) return;
  tcsetattr(terminalFd_, TCSANOW, &savedTerminalSettings);
  savedTerminalFd = -1;
  removeRestoringHandlers();
}

void PosixConsole::writeText(const char* message) {
  unsigned long length = 0;
  while (message[length] != MESSAGE_END) ++length;
  if (!writeFully(outputFd_, message, length) && outputError_ == 0) outputError_ = errno;
  if (outputIsScreen_ && length > 0) screenMidLine_ = message[length - 1] != '\n';
}

void PosixConsole::teletype(char character) {
  screenMidLine_ = character != '\n';
  writeFully(terminalFd_ >= 0 ? terminalFd_ : STDERR_FILENO, &character, 1);
}

void PosixConsole::waitKey() {
  const int fd = terminalFd_ >= 0 ? terminalFd_ : inputFd_;
  for (;;) {
    if (abandoned_ != nullptr) {
      if (abandoned_()) return;
      pollfd ready = {fd, POLLIN, 0};
      // Nothing yet, or a signal came: look again before reading.
      if (poll(&ready, 1, ABANDON_CHECK_MS) <= 0) continue;
    }
    // One read from the terminal takes a whole keystroke, the several bytes of a function key
    // included; without a terminal one byte is the key.
    char keystroke[16];
    const ssize_t count = read(fd, keystroke, terminalFd_ >= 0 ? sizeof keystroke : 1);
    if (count >= 0 || errno != EINTR) return;
  }
}

void PosixConsole::exitProgram(uint8_t exitCode) {
  restoreTerminal();
  if (outputError_ != 0) {
    if (screenMidLine_) writeFully(STDERR_FILENO, "\n", 1);
    dprintf(STDERR_FILENO, "%s: cannot write standard output: %s\n", program_invocation_short_name,
            strerror(outputError_));
    if (exitCode == 0) exit(OUTPUT_FAILED_EXIT);
  }
  exit(exitCode);
}
