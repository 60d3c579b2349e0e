#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// While it lives, a claim of a parallel port that has not come through after two seconds is
// waiting for another driver that holds the port (the printer driver, most often): the user is
// told so once, on the given descriptor, naming the port's node, and the wait goes on (Ctrl-C
// ends it as ever).
class ClaimWaitNotice {
 public:
  // node: the port's /dev name, or empty when it is not known which port the wait is for (then
  // it is the node the process has open).
  ClaimWaitNotice(int fd, std::string node);
  ~ClaimWaitNotice();
  ClaimWaitNotice(const ClaimWaitNotice&) = delete;
  ClaimWaitNotice& operator=(const ClaimWaitNotice&) = delete;

 private:
  void watch();

  int fd_;
  std::string node_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watcher_;
};
