// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// While it lives, a claim of a parallel port that has not come through after two seconds is
// waiting for another driver that holds the port (the printer driver, most often): the user is
// told so once, on the given descriptor, naming the port's node, and the wait goes on (Ctrl-C
// ends it as ever).
class ClaimWaitNotice {
 public:
  // The node is the one the process has open: the library holds it open while it claims, also
  // while it looks the ports over before the program knows which one it will use.
  explicit ClaimWaitNotice(int fd);
  ~ClaimWaitNotice();
  ClaimWaitNotice(const ClaimWaitNotice&) = delete;
  ClaimWaitNotice& operator=(const ClaimWaitNotice&) = delete;

 private:
  void watch();

  int fd_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watcher_;
};
