// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <termios.h>

#include "core/console.h"

// The console services on a POSIX terminal.
//
// Messages go to standard output. The screen and the keyboard are the controlling terminal, so
// that with standard output redirected the version digits still land on the screen and not in
// the file. While the console lives, the terminal is in key mode (no echo, no line buffering),
// so a key typed at any point of the run waits to be taken, as in the PC's type-ahead buffer;
// what was typed before the program started is dropped, since it was meant for the shell.
// The terminal's own settings come back when the console goes, when the program ends, when it
// is killed by Ctrl-C, Ctrl-\, SIGTERM, SIGHUP or a closed pipe, and while it is stopped
// (Ctrl-Z); when it is continued, key mode comes back.
//
// With no terminal, the screen is standard error and one byte of standard input is the key
// (end of input counts as a key, so that nobody there means no hang).
//
// A message that cannot be written (a full disk, a closed standard output) is not lost
// silently: the program ends with exit code 2 and a line on standard error that says so.
class PosixConsole final : public Console {
 public:
  // terminalFd: the terminal for screen and keys, or -1 for none. The console does not close
  // any of the descriptors.
  PosixConsole(int outputFd, int terminalFd, int inputFd);
  ~PosixConsole();
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void writeText(const char* message) override;
  void teletype(char character) override;
  void waitKey() override;
  [[noreturn]] void exitProgram(uint8_t exitCode) override;

  // Restores the terminal's own settings; safe to call more than once.
  void restoreTerminal();

  // While it returns true the key wait gives up: a program that handles the ending signals
  // itself (see stop_signals.h) ends its run cleanly instead of waiting on for the key.
  void setWaitAbandoned(bool (*abandoned)()) { abandoned_ = abandoned; }
  // Whether something written to the screen since the last line end left the cursor in the
  // middle of a line: the version digits, a prompt (with standard output on the screen).
  bool screenMidLine() const { return screenMidLine_; }
  // The system's reason (errno) the first message could not be written, or 0.
  int outputError() const { return outputError_; }
  // Exit code 2 for a failed message, when the program itself ends well.
  static constexpr int OUTPUT_FAILED_EXIT = 2;

 private:
  int outputFd_;
  int terminalFd_;
  int inputFd_;
  bool outputIsScreen_;
  bool (*abandoned_)() = nullptr;
  bool screenMidLine_ = false;
  int outputError_ = 0;
};

// The controlling terminal opened for reading and writing, or -1 when the process has none.
int openControllingTerminal();

// Writes all of the bytes, through short writes and interrupted calls; false on an error.
bool writeFully(int fd, const char* bytes, unsigned long length);
