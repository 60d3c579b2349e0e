// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-demo/recording_port_io.h"

#include <time.h>

#include "platform/posix/stop_signals.h"

namespace {
uint64_t monotonicNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
}  // namespace

RecordingPortIo::RecordingPortIo(PortIo& ports, Stopper& stopper)
    : ports_(ports), stopper_(stopper), startNs_(monotonicNs()) {}

uint64_t RecordingPortIo::nowNs() const {
  const uint64_t timeNs = monotonicNs() - startNs_;
  // The first reading after an untimed access becomes that access's time and is kept, so later
  // calls of lastAccessNs() agree.
  if (!lastAccessTimed_) {
    lastAccessNs_ = timeNs;
    lastAccessTimed_ = true;
  }
  return timeNs;
}

void RecordingPortIo::checkStop() {
  if (stopRequested()) stopper_.stopRun();
}

uint8_t RecordingPortIo::inByte(uint16_t port) {
  // The stop is looked for first, so that no further access is made once one has come.
  checkStop();
  const uint8_t value = ports_.inByte(port);
  record({false, port, value});
  return value;
}

void RecordingPortIo::outByte(uint16_t port, uint8_t value) {
  checkStop();
  ports_.outByte(port, value);
  record({true, port, value});
}

uint64_t RecordingPortIo::lastAccessNs() const {
  if (!lastAccessTimed_) nowNs();
  return lastAccessNs_;
}

void RecordingPortIo::record(const PortAccess& access) {
  ++accessCount_;
  lastAccess_ = access;
  if (!timed_) {
    lastAccessTimed_ = false;
    for (BusObserver* observer : observers_) observer->observe(access, 0);
    return;
  }
  uint64_t timeNs = nowNs();
  // If the last access was at 500 and the clock still says 500, this one gets 501, and a third at
  // 500 gets 502. The first access is exempt: the 0 in lastAccessNs_ is then no access's time.
  if (accessCount_ > 1 && timeNs <= lastAccessNs_) timeNs = lastAccessNs_ + 1;
  lastAccessNs_ = timeNs;
  for (BusObserver* observer : observers_) observer->observe(access, timeNs);
}
