// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/linux/claim_wait_notice.h"

#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/posix/posix_console.h"

namespace {
// A helper thread sleeps for up to two seconds; the destructor sets the flag under the mutex,
// wakes the thread and joins it. If the time runs out with the flag unset, the thread searches the
// process's open descriptors for a parallel-port node and writes one line naming it.
constexpr auto NOTICE_AFTER = std::chrono::seconds(2);
constexpr char NODE_PREFIX[] = "parport";

// The parallel-port node the process has open: the one a claim waits on.
std::string openPortNode() {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return "";
  std::string node;
  while (dirent* entry = readdir(descriptors)) {
    char link[PATH_MAX];
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminating zero, so one byte is kept back for it.
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0) continue;
    link[length] = '\0';
    const char* name = strrchr(link, '/');
    name = name != nullptr ? name + 1 : link;
    if (strncmp(name, NODE_PREFIX, sizeof NODE_PREFIX - 1) == 0) node = std::string("/dev/") + name;
  }
  closedir(descriptors);
  return node;
}
}  // namespace

// watcher_ is the class's last member, so the mutex, condition and flag exist before the thread
// starts using them.
ClaimWaitNotice::ClaimWaitNotice(int fd) : fd_(fd), watcher_([this] { watch(); }) {}

ClaimWaitNotice::~ClaimWaitNotice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  done_.notify_one();
  watcher_.join();
}

void ClaimWaitNotice::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a finish that came before this wait began, and wakeups without cause.
  if (done_.wait_for(lock, NOTICE_AFTER, [this] { return finished_; })) return;
  const std::string node = openPortNode();
  const std::string line =
      "quavex-demo: waiting for " + (node.empty() ? std::string("a parallel port") : node) +
      ": another driver holds the port (the printer driver: sudo rmmod lp); Ctrl-C ends the "
      "wait\n";
  writeFully(fd_, line.data(), line.size());
}
