#include "platform/posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
constexpr char MESSAGE_END = '$';
constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler needs to put the terminal back: plain data, set before the handlers
// are installed and read only by them.
int savedTerminalFd = -1;
struct termios savedTerminalSettings;

void restoreOnSignal(int signalNumber) {
  if (savedTerminalFd >= 0) tcsetattr(savedTerminalFd, TCSANOW, &savedTerminalSettings);
  // The handler was installed with SA_RESETHAND: the signal's own action follows.
  raise(signalNumber);
}

void installRestoringHandlers() {
  struct sigaction action = {};
  action.sa_handler = restoreOnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : RESTORING_SIGNALS) {
    struct sigaction previous = {};
    sigaction(signalNumber, nullptr, &previous);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (previous.sa_handler != SIG_IGN) sigaction(signalNumber, &action, nullptr);
  }
}

void removeRestoringHandlers() {
  for (int signalNumber : RESTORING_SIGNALS) {
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler == restoreOnSignal) signal(signalNumber, SIG_DFL);
  }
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
    : outputFd_(outputFd), terminalFd_(terminalFd), inputFd_(inputFd) {
  struct termios settings;
  if (terminalFd_ < 0 || tcgetattr(terminalFd_, &settings) != 0) return;
  savedTerminalSettings = settings;
  savedTerminalFd = terminalFd_;
  installRestoringHandlers();
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  // TCSANOW keeps what was typed before the program started: it counts as type-ahead.
  tcsetattr(terminalFd_, TCSANOW, &settings);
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
  writeFully(outputFd_, message, length);
}

void PosixConsole::teletype(char character) {
  writeFully(terminalFd_ >= 0 ? terminalFd_ : STDERR_FILENO, &character, 1);
}

void PosixConsole::waitKey() {
  if (terminalFd_ >= 0) {
    // One read takes a whole keystroke, the several bytes of a function key included.
    char keystroke[16];
    while (read(terminalFd_, keystroke, sizeof keystroke) < 0 && errno == EINTR) {
    }
    return;
  }
  char key;
  while (read(inputFd_, &key, 1) < 0 && errno == EINTR) {
  }
}

void PosixConsole::exitProgram(uint8_t exitCode) {
  restoreTerminal();
  exit(exitCode);
}
