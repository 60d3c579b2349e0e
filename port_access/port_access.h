// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// One port access as the bus's observers see it: which way, where, and the byte.
struct PortAccess {
  bool isWrite;
  uint16_t port;
  uint8_t value;
  bool operator==(const PortAccess& other) const {
    return isWrite == other.isWrite && port == other.port && value == other.value;
  }
};

// A run of identical port accesses in a row, as traces fold them.
struct AccessRun {
  PortAccess access;
  uint64_t count;
};

// Runs of accesses, as an observer that folds them (a trace) lets a bus gather them for it. The
// bus starts a run at each access unlike the one before and counts each repeat in the last run;
// when there is no room for another, the observer takes them all first.
struct GatheredRuns {
  static constexpr int CAPACITY = 256;
  AccessRun runs[CAPACITY];
  int count = 0;    // runs in use; the last is the run in progress
  int written = 0;  // the observer's: the runs before this one are taken
  // Whether the access goes into the run in progress, which a repeat does.
  bool continues(const PortAccess& access) const {
    return count != 0 && runs[count - 1].access == access;
  }
  bool full() const { return count == CAPACITY; }
  // Starts the next run with an access, where there is room.
  AccessRun& start(const PortAccess& access) {
    AccessRun& run = runs[count++];
    run = {access, 1};
    return run;
  }
  // An access into the runs: a repeat counted in the run in progress, or the next run started,
  // after `takeAll` has taken them when there is no room. Returns the run it went into.
  template <class TakeAll>
  AccessRun& add(const PortAccess& access, TakeAll takeAll) {
    if (continues(access)) {
      AccessRun& run = runs[count - 1];
      ++run.count;
      return run;
    }
    if (full()) takeAll();
    return start(access);
  }
};

// Sees every port access on a bus (the software one, or a real port's recorded), with the time
// it happened at.
class BusObserver {
 public:
  virtual void observe(const PortAccess& access, uint64_t timeNs) = 0;
  // False for an observer that needs only what changes the lines: it is given at least every
  // access whose value differs from the last one in the same direction at the same port (and
  // perhaps others), and is not called for the rest.
  virtual bool needsEveryAccess() const { return true; }
  // True for an observer of changes only that watches the port's lines alone: of the accesses
  // above, it needs the writes and the status reads (a read of the data or control register
  // changes no line).
  virtual bool watchesLinesOnly() const { return false; }
  // For an observer that folds runs of equal accesses (a trace): where a bus may gather the
  // accesses as runs instead of showing each, for the one observer of every access it has; null:
  // every access is shown. The observer takes what is gathered when it likes (before it is shown
  // an access, at its end), and when the bus calls takeRuns.
  virtual GatheredRuns* gatheredRuns() { return nullptr; }
  // All the runs gathered are taken (the last is then finished), and none is left.
  virtual void takeRuns() {}
  // False for an observer that takes no notice of the times it is given (a trace): a recorder
  // of a real port need not read its clock for it.
  virtual bool needsTimes() const { return true; }

 protected:
  ~BusObserver() = default;
};
