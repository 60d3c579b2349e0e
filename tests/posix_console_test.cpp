// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/posix_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/process_state.h"

namespace {

// A pseudo-terminal: the test types and reads the screen on the master side; the console gets
// the slave side as its terminal.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~PseudoTerminal() {
    close(slave);
    close(master);
  }
  void type(const std::string& keys) const {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal shows, waiting a little for it to arrive.
  std::string screen(int waitMs = 200) const {
    std::string shown;
    pollfd ready = {master, POLLIN, 0};
    while (poll(&ready, 1, waitMs) > 0) {
      char bytes[256];
      const ssize_t count = read(master, bytes, sizeof bytes);
      if (count <= 0) break;
      shown.append(bytes, static_cast<size_t>(count));
      waitMs = 20;
    }
    return shown;
  }
  tcflag_t localFlags() const {
    termios settings = {};
    tcgetattr(slave, &settings);
    return settings.c_lflag;
  }
  int master = -1;
  int slave = -1;
};

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  std::string drain() {
    closeWrite();
    std::string text;
    char bytes[256];
    ssize_t count;
    while ((count = read(fds[0], bytes, sizeof bytes)) > 0) text.append(bytes, size_t(count));
    return text;
  }
  int fds[2] = {-1, -1};
};

// Waits for a child; kills it if it hangs (the bound only says "not never": a loaded sanitizer
// build takes far less).
int waitForChild(pid_t child) {
  int status = 0;
  for (int tries = 0; tries < 6000; ++tries) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ADD_FAILURE() << "the child hung";
  return status;
}

// A child that takes the terminal into key mode and waits for one key; returns once it waits.
// groupOfItsOwn: a process group of its own, whose parent is in another group of the session,
// as a shell starts a job (in an orphaned group the kernel would drop a stop).
pid_t childWaitingForKey(const PseudoTerminal& terminal, bool groupOfItsOwn = false) {
  Pipe started;
  const pid_t child = fork();
  if (child == 0) {
    if (groupOfItsOwn) setpgid(0, 0);
    {
      PosixConsole console(-1, terminal.slave, -1);
      (void)!write(started.fds[1], "s", 1);
      console.waitKey();
    }
    _exit(0);
  }
  char ready = 0;
  EXPECT_EQ(read(started.fds[0], &ready, 1), 1);
  return child;
}

// Whether the child comes to wait in a read (the system call the kernel shows for it in /proc)
// before it ends: it is looked at until one or the other (bounded only as "not never").
bool waitsInARead(pid_t child) {
  const auto inARead = [child] { return processIsInSystemCall(child, SYS_read); };
  const auto ended = [child] {
    siginfo_t info = {};  // looked at, left to be reaped
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
  };
  return waitUntil([&] { return inARead() || ended(); }) && inARead();
}

TEST(PosixConsole, VersionDigitsReachTheTerminalAndNotRedirectedOutput) {
  PseudoTerminal terminal;
  Pipe output;
  {
    PosixConsole console(output.fds[1], terminal.slave, -1);
    console.writeText("Quavex, version $");
    for (char digit : std::string("012A")) console.teletype(digit);
    console.writeText("\r\n$");
  }
  EXPECT_EQ(output.drain(), "Quavex, version \r\n");
  EXPECT_EQ(terminal.screen(), "012A");
}

TEST(PosixConsole, WithoutTerminalTheDigitsGoToStandardError) {
  Pipe errors;
  const pid_t child = fork();
  if (child == 0) {
    dup2(errors.fds[1], STDERR_FILENO);
    PosixConsole console(-1, -1, -1);
    console.teletype('7');
    _exit(0);
  }
  errors.closeWrite();
  EXPECT_EQ(WEXITSTATUS(waitForChild(child)), 0);
  EXPECT_EQ(errors.drain(), "7");
}

TEST(PosixConsole, KeyModeHasNoEchoAndNoLineBufferingAndEndsWithTheConsole) {
  PseudoTerminal terminal;
  const tcflag_t before = terminal.localFlags();
  ASSERT_TRUE(before & ICANON);
  {
    PosixConsole console(-1, terminal.slave, -1);
    EXPECT_FALSE(terminal.localFlags() & (ICANON | ECHO));
    terminal.type("k");
    console.waitKey();  // returns without Enter
    EXPECT_EQ(terminal.screen(50), "") << "the key is not echoed";
  }
  EXPECT_EQ(terminal.localFlags(), before);
}

// A key typed during the run waits for the record prompt; one typed before the program
// started was meant for the shell (during a build, for the next command of a chain) and is
// dropped.
TEST(PosixConsole, AKeyTypedDuringTheRunCountsOneTypedBeforeItStartedDoesNot) {
  PseudoTerminal terminal;
  terminal.type("x");  // before the console
  // The kernel takes typed keys into the terminal's input on a worker of its own: once the key's
  // echo shows, it is there for the console to find at its start.
  std::string echoed;
  ASSERT_TRUE(
      waitUntil([&] { return (echoed += terminal.screen(10)).find('x') != std::string::npos; }));
  const pid_t child = childWaitingForKey(terminal);
  // Had the key counted, the child would end without ever waiting in a read of the terminal.
  EXPECT_TRUE(waitsInARead(child)) << "a key typed before the start counted";
  terminal.type("y");  // during the run
  int status = 0;
  status = waitForChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, TerminalSettingsComeBackWhenTheRunIsKilled) {
  PseudoTerminal terminal;
  const tcflag_t before = terminal.localFlags();
  const pid_t child = childWaitingForKey(terminal);  // waits for the signal
  EXPECT_FALSE(terminal.localFlags() & ICANON) << "in key mode while running";
  kill(child, GetParam());
  const int status = waitForChild(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_EQ(terminal.localFlags(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// Ctrl-Z gives the shell its terminal back as it was; fg puts key mode back, so the key is
// still one key, with no echo and no Enter.
TEST(PosixConsole, StoppedTheTerminalIsTheShellsContinuedItIsInKeyModeAgain) {
  PseudoTerminal terminal;
  const tcflag_t before = terminal.localFlags();
  const pid_t child = childWaitingForKey(terminal, true);
  kill(child, SIGTSTP);
  int status = 0;
  bool stopped = false;
  for (int tries = 0; tries < 6000 && !stopped; ++tries) {
    if (waitpid(child, &status, WUNTRACED | WNOHANG) == child)
      stopped = WIFSTOPPED(status);
    else
      usleep(10000);
  }
  if (!stopped) kill(child, SIGKILL), waitpid(child, &status, 0);
  ASSERT_TRUE(stopped) << "the console did not stop on Ctrl-Z";
  EXPECT_EQ(terminal.localFlags(), before) << "stopped with the terminal in key mode";
  kill(child, SIGCONT);
  for (int tries = 0; tries < 12000 && (terminal.localFlags() & ICANON); ++tries) usleep(5000);
  EXPECT_FALSE(terminal.localFlags() & (ICANON | ECHO)) << "continued without key mode";
  terminal.type("k");  // one key, no Enter
  status = waitForChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(terminal.screen(50), "") << "the key was echoed";
  EXPECT_EQ(terminal.localFlags(), before);
}

TEST(PosixConsole, ExitProgramRestoresTheTerminalAndEndsWithTheCode) {
  PseudoTerminal terminal;
  const tcflag_t before = terminal.localFlags();
  const pid_t child = fork();
  if (child == 0) {
    static PosixConsole console(-1, terminal.slave, -1);
    console.exitProgram(1);
  }
  const int status = waitForChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(terminal.localFlags(), before);
}

TEST(PosixConsole, WithoutTerminalOneByteOfInputIsTheKey) {
  Pipe input;
  ASSERT_EQ(write(input.fds[1], "ab", 2), 2);
  PosixConsole console(-1, -1, input.fds[0]);
  console.waitKey();
  char next = 0;
  ASSERT_EQ(read(input.fds[0], &next, 1), 1);
  EXPECT_EQ(next, 'b') << "exactly one byte is taken";
}

TEST(PosixConsole, WithoutTerminalEndOfInputCountsAsAKey) {
  Pipe input;
  input.closeWrite();
  const pid_t child = fork();
  if (child == 0) {
    PosixConsole console(-1, -1, input.fds[0]);
    console.waitKey();
    _exit(0);
  }
  const int status = waitForChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody there means no hang";
}

TEST(PosixConsole, WriteTextWritesUpToTheTerminatorUnchanged) {
  Pipe output;
  PosixConsole console(output.fds[1], -1, -1);
  console.writeText("\r\nKestrane Quavex\r\n$never written");
  EXPECT_EQ(output.drain(), "\r\nKestrane Quavex\r\n");
}

}  // namespace
