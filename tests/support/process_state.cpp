// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/process_state.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

// Answers questions about a running process from the text the kernel gives for it under /proc,
// once from its status file and once from each thread's syscall file. The answer holds for the
// moment of reading, and it is false too when those files cannot be read.
bool processCatchesSignal(pid_t pid, int signalNumber) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "SigCgt:") != 0) continue;
    const unsigned long long caught = strtoull(line.c_str() + 7, nullptr, 16);
    // Signal n is bit n - 1 of the mask: for signal 15, a mask of 4000h shifted right by 14 leaves
    // 1.
    return (caught >> (signalNumber - 1) & 1) != 0;
  }
  return false;
}

bool processIsInSystemCall(pid_t pid, long number) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    // The first word is the call's number while the thread is in one, "running" otherwise.
    std::ifstream call(tasks + "/" + entry->d_name + "/syscall");
    std::string first;
    if (call >> first && first != "running" && strtol(first.c_str(), nullptr, 10) == number) {
      found = true;
      break;
    }
  }
  closedir(directory);
  return found;
}
