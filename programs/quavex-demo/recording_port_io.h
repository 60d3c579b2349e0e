// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

#include "core/port_io.h"
#include "port_access/port_access.h"
#include "traces/access_trace.h"

// The ports with every access also told to observers (the trace and line writers), each with
// the time on this PC's monotonic clock since the recording began. It stands in the path only
// when an output is asked for, so that a plain run's accesses go straight to the ports.
//
// The time is taken when the access has been made, while an observer needs times (a dump; a trace
// needs none). Two accesses never share a time: one that the clock (in nanoseconds) has not moved
// past is put one nanosecond after the one before, so that a line change in a dump cannot hide
// the one before it. With no observer that needs times, the clock is not read at each access:
// the last access's time is then the clock's when it or the time now is first asked for, at the
// run's end, right after that access.
class RecordingPortIo final : public PortIo {
 public:
  class Stopper {
   public:
    // Called before an access once a stop signal has come: ends the run, the outputs finished,
    // and does not return.
    [[noreturn]] virtual void stopRun() = 0;

   protected:
    ~Stopper() = default;
  };

  RecordingPortIo(PortIo& ports, Stopper& stopper);
  void addObserver(BusObserver& observer) {
    observers_.push_back(&observer);
    timed_ = timed_ || observer.needsTimes();
  }

  uint8_t inByte(uint16_t port) override;
  void outByte(uint16_t port, uint8_t value) override;

  // The accesses made so far, the last of them and its time (0 before the first).
  uint64_t accessCount() const { return accessCount_; }
  const PortAccess& lastAccess() const { return lastAccess_; }
  uint64_t lastAccessNs() const;
  // The clock now, from the same start.
  uint64_t nowNs() const;

 private:
  void record(const PortAccess& access);
  void checkStop();

  PortIo& ports_;
  Stopper& stopper_;
  std::vector<BusObserver*> observers_;
  uint64_t startNs_;
  uint64_t accessCount_ = 0;
  PortAccess lastAccess_ = {false, 0, 0};
  bool timed_ = false;
  mutable uint64_t lastAccessNs_ = 0;
  mutable bool lastAccessTimed_ = true;  // false until an untimed access's time is asked for
};
