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

// Sees every port access on a bus (the software one, or a real port's recorded), with the time
// it happened at.
class BusObserver {
 public:
  virtual void observe(const PortAccess& access, uint64_t timeNs) = 0;
  // False for an observer that needs only what changes the lines: it is given at least every
  // access whose value differs from the last one in the same direction at the same port (and
  // perhaps others), and is not called for the rest.
  virtual bool needsEveryAccess() const { return true; }
  // For an observer that folds runs of equal accesses (a trace): where a bus may count each
  // access equal to the one it showed this observer last, instead of showing it; each count
  // stands for one observe of that access. Null: every access is shown.
  virtual uint64_t* repeats() { return nullptr; }
  // False for an observer that takes no notice of the times it is given (a trace): a recorder
  // of a real port need not read its clock for it.
  virtual bool needsTimes() const { return true; }

 protected:
  ~BusObserver() = default;
};
