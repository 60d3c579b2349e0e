#include "platform/linux/claim_wait_notice.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/posix/posix_console.h"

namespace {
constexpr unsigned NOTICE_AFTER_S = 2;

// What the alarm says: composed before it is armed, written by the handler.
char notice[256];
unsigned long noticeLength = 0;
int noticeFd = -1;
struct sigaction previousAction;

void sayWaiting(int) {
  const int savedErrno = errno;
  writeFully(noticeFd, notice, noticeLength);
  errno = savedErrno;
}
}  // namespace

ClaimWaitNotice::ClaimWaitNotice(int fd, const char* node) : previous_(&previousAction) {
  const int length =
      node != nullptr
          ? snprintf(notice, sizeof notice,
                     "quavex-demo: waiting for %s: another driver holds the port (the printer "
                     "driver: sudo rmmod lp); Ctrl-C ends the wait\n",
                     node)
          : snprintf(notice, sizeof notice,
                     "quavex-demo: waiting for a parallel port: another driver holds it (the "
                     "printer driver: sudo rmmod lp); Ctrl-C ends the wait\n");
  noticeLength = length > 0 && static_cast<unsigned long>(length) < sizeof notice
                     ? static_cast<unsigned long>(length)
                     : sizeof notice - 1;
  noticeFd = fd;
  struct sigaction action = {};
  action.sa_handler = sayWaiting;
  // The claim goes on waiting after the notice.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, previous_);
  alarm(NOTICE_AFTER_S);
}

ClaimWaitNotice::~ClaimWaitNotice() {
  alarm(0);
  sigaction(SIGALRM, previous_, nullptr);
}
