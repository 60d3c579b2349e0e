// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_state.h"
#include "tests/support/wav_bytes.h"

namespace {

// quavex-sim on a pseudo-terminal, standard output redirected to a file.
class SimOnATerminal : public ::testing::Test {
 protected:
  void start(const char* extraOption = nullptr, const char* extraValue = nullptr) {
    startWith({extraOption, extraValue});
  }
  // args: null entries are left out. outputToFile: else standard output is the terminal too.
  // input: a descriptor for standard input, else the terminal.
  void startWith(const std::vector<const char*>& args, bool outputToFile = true, int input = -1) {
    // Above the standard descriptors, which the child's terminal takes (the test may run with
    // standard input closed, and a file opened then would be descriptor 0).
    output = aboveStandardDescriptors(mkstemp(outputPath));
    ASSERT_GE(output, 0);
    input = aboveStandardDescriptors(input);
    // The terminal's settings are read before the child exists: once it runs, it may put the
    // terminal into its key mode at any moment.
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(terminal, &before), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(master);
      if (login_tty(terminal) != 0) _exit(126);
      if (outputToFile) dup2(output, STDOUT_FILENO);
      if (input >= 0) dup2(input, STDIN_FILENO);
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      std::vector<char*> argv = {const_cast<char*>("quavex-sim")};
      for (const char* arg : args) {
        if (arg != nullptr) argv.push_back(const_cast<char*>(arg));
      }
      argv.push_back(nullptr);
      execv(QUAVEX_SIM_PATH, argv.data());
      _exit(127);
    }
    close(terminal);
    close(output);
    if (input >= 0) close(input);
  }
  static int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
  }
  ~SimOnATerminal() override {
    if (master >= 0) close(master);
    unlink(outputPath);
  }

  // Reads the screen until it shows the text or the program ends; false if it never does.
  bool readScreenUntil(const std::string& text, int limitMs = 60000) {
    for (int waited = 0; waited < limitMs; waited += 10) {
      pollfd ready = {master, POLLIN, 0};
      while (poll(&ready, 1, 10) > 0) {
        char bytes[256];
        const ssize_t count = read(master, bytes, sizeof bytes);
        if (count <= 0) break;
        screen.append(bytes, static_cast<size_t>(count));
      }
      if (!text.empty() && screen.find(text) != std::string::npos) return true;
      if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        return false;
      }
    }
    return false;
  }
  // Waits for the end (generous: a sanitizer build on a busy machine).
  void waitForEnd() {
    if (!ended && !readScreenUntil("")) {
      if (!ended) kill(child, SIGKILL);
    }
  }
  std::string redirected() const {
    std::string text;
    const int file = open(outputPath, O_RDONLY);
    char bytes[4096];
    ssize_t count;
    while ((count = read(file, bytes, sizeof bytes)) > 0) text.append(bytes, size_t(count));
    close(file);
    return text;
  }
  tcflag_t keyModeFlags(const termios& settings) const {
    return settings.c_lflag & (ICANON | ECHO);
  }
  tcflag_t currentKeyModeFlags() const {
    termios now = {};
    tcgetattr(master, &now);
    return keyModeFlags(now);
  }
  // Waits until the condition holds; false if the program ends first or it never does.
  template <typename Condition>
  bool waitWhileRunning(Condition holds) {
    const auto reaped = [this] {
      if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
      return ended;
    };
    return waitUntil([&] { return holds() || reaped(); }) && holds();
  }
  // The program has put the terminal into its key mode.
  bool waitForKeyMode() {
    return waitWhileRunning([this] { return currentKeyModeFlags() != keyModeFlags(before); });
  }
  bool waitForRedirected(const std::string& text) {
    return waitWhileRunning([&] { return redirected().find(text) != std::string::npos; });
  }

  char outputPath[32] = "/tmp/quavex-sim-outXXXXXX";
  int output = -1;
  int master = -1;
  pid_t child = -1;
  termios before = {};
  std::string screen;
  int status = 0;
  bool ended = false;
};

// The version digits appear on the terminal and not in the file, a key typed during the run
// before the record prompt starts the recording, and the terminal's settings come back at the
// end.
TEST_F(SimOnATerminal, DigitsOnTheScreenTypeAheadKeyAndTerminalRestored) {
  start();
  ASSERT_TRUE(readScreenUntil("0110")) << screen;
  // Typed during the run, before the prompt: it waits in the terminal until the program asks.
  ASSERT_EQ(write(master, "k", 1), 1);
  waitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string text = redirected();
  EXPECT_NE(text.find("Quavex, version \r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nAll done\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("0110"), std::string::npos);
  EXPECT_EQ(currentKeyModeFlags(), keyModeFlags(before));
}

// Ctrl-\ and a closed pipe end the run like Ctrl-C: the terminal comes back as it was and the
// exit code says which signal it was.
class SimSignalOnATerminal : public SimOnATerminal, public ::testing::WithParamInterface<int> {};

TEST_P(SimSignalOnATerminal, AtTheKeyPromptRestoresTheTerminalAndExitsWithTheSignal) {
  start();
  ASSERT_TRUE(readScreenUntil("0110")) << screen;
  // The prompt went to the file; the program holds the terminal in its key mode.
  ASSERT_TRUE(waitForRedirected("Type a key")) << redirected();
  ASSERT_TRUE(waitForKeyMode()) << "the terminal never went into key mode";
  kill(child, GetParam());
  waitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + GetParam()) << status;
  EXPECT_EQ(currentKeyModeFlags(), keyModeFlags(before));
}

// All on the terminal, Ctrl-C at the prompt (which leaves the cursor after it): the summary
// starts on a line of its own.
TEST_F(SimOnATerminal, TheSummaryAfterCtrlCAtThePromptStartsOnItsOwnLine) {
  startWith({}, false);
  ASSERT_TRUE(readScreenUntil("Type a key to start...")) << screen;
  kill(child, SIGINT);
  waitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  const size_t summary = screen.find("quavex-sim: device time");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_EQ(screen[summary - 1], '\n') << screen.substr(summary > 40 ? summary - 40 : 0);
}

// The sound on standard input, the key from the terminal: the recording is the sound file's,
// the same run access for access as with the file named, not one byte shifted.
TEST_F(SimOnATerminal, RecordFromStandardInputTakesTheKeyFromTheTerminal) {
  // Named for this process: another run of the tests may be doing the same beside it.
  const std::string wav = "/tmp/quavex-sim-record-" + std::to_string(getpid()) + ".wav";
  const std::string named = wav + ".named.txt", piped = wav + ".piped.txt";
  {
    std::string samples;
    for (uint32_t i = 0; i < 20000; ++i) samples += static_cast<char>(0x30 + (i * 7) % 0xA0);
    std::ofstream(wav, std::ios::binary) << eightBitWav(samples);
  }
  for (const std::string* trace : {&named, &piped}) {
    const bool fromStdin = trace == &piped;
    const int input = fromStdin ? open(wav.c_str(), O_RDONLY) : -1;
    ASSERT_TRUE(!fromStdin || input >= 0) << wav << ": " << strerror(errno);
    startWith({"--record-from", fromStdin ? "-" : wav.c_str(), "--trace", trace->c_str()}, true,
              input);
    ASSERT_TRUE(readScreenUntil("0110")) << screen;
    ASSERT_TRUE(waitForKeyMode()) << "the terminal never went into key mode";
    ASSERT_EQ(write(master, "k", 1), 1);
    waitForEnd();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << screen;
    close(master);
    master = -1;
    unlink(outputPath);
    strcpy(outputPath, "/tmp/quavex-sim-outXXXXXX");
    screen.clear();
    ended = false;
  }
  const std::string namedTrace = readWholeFile(named), pipedTrace = readWholeFile(piped);
  EXPECT_GT(namedTrace.size(), 1000000u);
  EXPECT_TRUE(namedTrace == pipedTrace) << "the recording from standard input differs";
  unlink(wav.c_str());
  unlink(named.c_str());
  unlink(piped.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, SimSignalOnATerminal,
                         ::testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
