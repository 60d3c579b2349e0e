#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// quavex-sim on a pseudo-terminal, standard output redirected to a file.
class SimOnATerminal : public ::testing::Test {
 protected:
  void start(const char* extraOption = nullptr, const char* extraValue = nullptr) {
    output = mkstemp(outputPath);
    ASSERT_GE(output, 0);
    child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(output, STDOUT_FILENO);
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      execl(QUAVEX_SIM_PATH, "quavex-sim", extraOption, extraValue, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(output);
    tcgetattr(master, &before);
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
  // The prompt itself went to the file; the key wait comes a few milliseconds after the digits.
  for (int tries = 0; tries < 2000 && redirected().find("Type a key") == std::string::npos; ++tries)
    usleep(5000);
  kill(child, GetParam());
  waitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + GetParam()) << status;
  EXPECT_EQ(currentKeyModeFlags(), keyModeFlags(before));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimSignalOnATerminal,
                         ::testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
