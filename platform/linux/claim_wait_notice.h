#pragma once

// While it lives, a claim of a parallel port that has not come through after two seconds is
// waiting for another driver that holds the port (the printer driver, most often): the user is
// told so once, on the given descriptor, and the wait goes on (Ctrl-C ends it as ever).
// node: the port's /dev name, or nullptr when it is not known which port the wait is for.
class ClaimWaitNotice {
 public:
  ClaimWaitNotice(int fd, const char* node);
  ~ClaimWaitNotice();
  ClaimWaitNotice(const ClaimWaitNotice&) = delete;
  ClaimWaitNotice& operator=(const ClaimWaitNotice&) = delete;

 private:
  struct sigaction* previous_;
};
