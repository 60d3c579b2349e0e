// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Runs a program to its end and collects its exit code and output, with helpers to read a file and
// list a directory. The child writes to temporary files, which runChild reads through
// readWholeFile only after the wait, so large output cannot block on a full pipe.
std::string readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment) {
  char outPath[] = "/tmp/quavex-child-outXXXXXX";
  char errPath[] = "/tmp/quavex-child-errXXXXXX";
  const int out = mkstemp(outPath);
  const int err = mkstemp(errPath);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // putenv keeps the pointer it is given, hence the copy; a setting replaces an inherited one of
    // the same name.
    for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  close(out);
  close(err);
  int status = 0;
  waitpid(child, &status, 0);
  ChildRun run;
  // Exit codes are 0 to 255, so a death by SIGKILL (9), giving -1009, stays distinct.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  run.output = readWholeFile(outPath);
  run.errors = readWholeFile(errPath);
  unlink(outPath);
  unlink(errPath);
  return run;
}
