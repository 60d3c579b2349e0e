#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// The whole demo on the software device, run from a terminal with standard output redirected
// to a file: the version digits appear on the terminal and not in the file, a key typed before
// the record prompt starts the recording, and the terminal's settings come back at the end.
TEST(SimOnATerminal, DigitsOnTheScreenTypeAheadKeyAndTerminalRestored) {
  char outputPath[] = "/tmp/quavex-sim-outXXXXXX";
  const int output = mkstemp(outputPath);
  ASSERT_GE(output, 0);
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output, STDOUT_FILENO);
    execl(QUAVEX_SIM_PATH, "quavex-sim", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output);
  termios before = {};
  tcgetattr(master, &before);
  // Typed at once, before the program runs (the terminal itself echoes it then): it waits in
  // the terminal until the program asks for a key.
  ASSERT_EQ(write(master, "k", 1), 1);

  std::string screen;
  int status = 0;
  for (int waited = 0; waited < 60000;
       waited += 10) {  // generous: a sanitizer build on a busy machine
    pollfd ready = {master, POLLIN, 0};
    while (poll(&ready, 1, 10) > 0) {
      char bytes[256];
      const ssize_t count = read(master, bytes, sizeof bytes);
      if (count <= 0) break;
      screen.append(bytes, static_cast<size_t>(count));
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  if (!WIFEXITED(status)) kill(child, SIGKILL);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  int file = open(outputPath, O_RDONLY);
  std::string redirected;
  char bytes[4096];
  ssize_t count;
  while ((count = read(file, bytes, sizeof bytes)) > 0) redirected.append(bytes, size_t(count));
  close(file);
  unlink(outputPath);

  EXPECT_NE(redirected.find("Quavex, version \r\n"), std::string::npos) << redirected;
  EXPECT_NE(redirected.find("\r\nAll done\r\n"), std::string::npos) << redirected;
  EXPECT_EQ(redirected.find("0110"), std::string::npos);
  EXPECT_NE(screen.find("0110"), std::string::npos) << screen;
  termios after = {};
  tcgetattr(master, &after);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
  close(master);
}

}  // namespace
